/*
 * Reads and writes the sections of the settings file, one pair of functions for each, with structs
 * on the program's side and Windows-1252 texts, numbers and flags in the file. The readers supply
 * a default for a missing key and bring some values into range; the writers store what they are
 * given. FTP and CustDesc are driven by key tables, the other sections key by key. The start time
 * is stored as text, written by TimeToLongTimeText and read back by StrToTime, which both follow
 * the shared format settings.
 */
#include "app/core/settings_file.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/core/code_page.h"
#include "app/core/program_folder.h"
#include "classlib/ascii_text.h"
#include "classlib/format_date_time.h"
#include "classlib/format_settings.h"

namespace vantrel {
namespace {

// Section names are part of the file format: with another spelling, values already stored would no
// longer be found.
constexpr char kGeneral[] = "General";
constexpr char kEmail[] = "Email";
constexpr char kFtp[] = "FTP";
constexpr char kCustDesc[] = "CustDesc";
constexpr char kPresets[] = "EmailPresets";

QString ReadText(const TIniFile& ini, std::string_view section, std::string_view key,
                 const QString& defaultValue) {
  // The default takes the same way through Windows-1252 as a stored value, so a character outside
  // that code page may not come back unchanged even when the key is missing.
  return FromWindows1252(ini.ReadString(section, key, ToWindows1252(defaultValue)));
}

void WriteText(TIniFile& ini, std::string_view section, std::string_view key,
               const QString& value) {
  ini.WriteString(section, key, ToWindows1252(value));
}

// The keys of a section that holds only texts, in file order: one list serves
// reading and writing, so the two cannot drift apart.
template <class T>
struct TTextKey {
  const char* Name;
  // Pointer to the member that holds the value, so one loop can serve structs with different
  // fields.
  QString T::*Field;
};

constexpr TTextKey<TFtpSettings> kFtpKeys[] = {
    {"Username", &TFtpSettings::Username}, {"Password", &TFtpSettings::Password},
    {"Server", &TFtpSettings::Server},     {"Port", &TFtpSettings::Port},
    {"Directory", &TFtpSettings::Directory},
};

constexpr TTextKey<TCustDescSettings> kCustDescKeys[] = {
    {"StoreCheck", &TCustDescSettings::StoreCheck},
    {"TaxAmt", &TCustDescSettings::TaxAmt},
    {"Discount", &TCustDescSettings::Discount},
    {"Currency", &TCustDescSettings::Currency},
};

// Missing keys keep the defaults of T.
template <class T, size_t N>
T ReadTextKeys(const TIniFile& ini, std::string_view section, const TTextKey<T> (&keys)[N]) {
  T v;
  // The field still holds its default from T here, and that is passed on as the answer for a
  // missing key.
  for (const TTextKey<T>& key : keys) v.*key.Field = ReadText(ini, section, key.Name, v.*key.Field);
  return v;
}

template <class T, size_t N>
void WriteTextKeys(TIniFile& ini, std::string_view section, const TTextKey<T> (&keys)[N],
                   const T& v) {
  for (const TTextKey<T>& key : keys) WriteText(ini, section, key.Name, v.*key.Field);
}

// An empty prefix never matches: a designator left blank takes nothing off.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && classlib::StartsWithAsciiText(text, 0, prefix);
}

// Takes an AM or PM designator off the front or the back of `text`.
// Answers 0 none, 1 AM, 2 PM.
int TakeDesignator(std::string_view& text) {
  const auto& fs = classlib::FormatSettings();
  // The designators of the format settings are tried before the plain English ones, so a time
  // written with either kind can be read.
  const std::string_view designators[][2] = {{fs.TimeAMString, fs.TimePMString}, {"AM", "PM"}};
  for (const auto& pair : designators) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::string_view d = pair[kind];
      if (StartsWithNoCase(text, d)) {
        // Blanks next to the designator go too: "12:00:00 AM" leaves "12:00:00", ready for
        // TakeNumber.
        text = TrimBlanks(text.substr(d.size()));
        return kind + 1;
      }
      if (!d.empty() && text.size() >= d.size() &&
          StartsWithNoCase(text.substr(text.size() - d.size()), d)) {
        text = TrimBlanks(text.substr(0, text.size() - d.size()));
        return kind + 1;
      }
    }
  }
  return 0;
}

// Takes one to four digits off the front. With no digit, or with a fifth one, it answers false and
// leaves text as it was. Four digits cannot overflow the int.
bool TakeNumber(std::string_view& text, int& value) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && n < 4 && std::isdigit(static_cast<unsigned char>(text[n]))) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0 || (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))))
    return false;
  text.remove_prefix(n);
  return true;
}

}  // namespace

TIniFile SettingsIni() { return TIniFile(ProgramFile(QString::fromLatin1(kSettingsFileName))); }

// Reads hours, then optional minutes, seconds and milliseconds, with an optional AM or PM. "9:05
// PM" loses its designator, gives the parts 9 and 5, and becomes 9 % 12 + 12 = 21, so 21:05. Parts
// left out count as 0, so "9" is 09:00. Anything that does not fit, empty text included, answers
// nullopt.
std::optional<QTime> StrToTime(std::string_view text) {
  text = TrimBlanks(text);
  const int designator = TakeDesignator(text);
  const char separator = classlib::FormatSettings().TimeSeparator;
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (true) {
    // Also refuses a separator at the end: after "9:" there is no number left to take.
    if (!TakeNumber(text, parts[count])) return std::nullopt;
    ++count;
    if (text.empty()) break;
    const char next = text.front();
    // Between hours, minutes and seconds just the separator of the format settings will do; a "."
    // is taken after the seconds, before the milliseconds.
    if (count < 3 && next == separator) {
      text.remove_prefix(1);
    } else if (count == 3 && next == '.') {
      text.remove_prefix(1);
    } else {
      return std::nullopt;
    }
    if (count == 4) return std::nullopt;
  }
  int hour = parts[0];
  if (designator != 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0 first, so 12 AM is hour 0 and 12 PM is hour 12.
    hour = hour % 12 + (designator == 2 ? 12 : 0);
  }
  // Digits after the "." are a count of milliseconds, not a fraction: ".5" means 5 ms.
  if (hour > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999) return std::nullopt;
  return QTime(hour, parts[1], parts[2], parts[3]);
}

// An invalid time is written as midnight. "tt" stands for the long time format, so the text
// changes with the format settings.
std::string TimeToLongTimeText(const QTime& time) {
  classlib::TTimeStamp stamp;
  stamp.Time = time.isValid() ? time.msecsSinceStartOfDay() : 0;
  return classlib::FormatDateTimeText("tt", stamp);
}

TGeneralSection ReadGeneralSection(const TIniFile& ini) {
  TGeneralSection v;
  // Numbers out of range move to the nearest limit: 0 becomes 1 and 99 becomes 30. The default 5
  // applies when the key is missing.
  v.iLogTimer = std::clamp(ini.ReadInteger(kGeneral, "LogTimer", 5), 1, 30);
  v.iSizeLimit = std::clamp(ini.ReadInteger(kGeneral, "SizeLimit", 2000), 100, 25000);
  v.bAlwaysStartNew = ini.ReadBool(kGeneral, "AlwaysStartNew", false);
  v.bStartNew = ini.ReadBool(kGeneral, "StartNew", false);
  // A text StrToTime cannot read counts as midnight, the same as a missing key.
  v.tStartNewTime = StrToTime(ini.ReadString(kGeneral, "StartNewTime", "12:00:00 AM"))
                        .value_or(QTime(0, 0, 0));
  v.bAutoEmail = ini.ReadBool(kGeneral, "AutoEmail", false);
  v.bAutoFTP = ini.ReadBool(kGeneral, "AutoFTP", false);
  v.ViewerFont = ReadText(ini, kGeneral, "ViewerFont", QStringLiteral("Courier New"));
  return v;
}

// Keys must be spelled as in ReadGeneralSection. Ranges are not checked here; a number outside
// them is stored and pulled in at the next reading.
void WriteGeneralSection(TIniFile& ini, const TGeneralSection& v) {
  ini.WriteInteger(kGeneral, "LogTimer", v.iLogTimer);
  ini.WriteInteger(kGeneral, "SizeLimit", v.iSizeLimit);
  ini.WriteBool(kGeneral, "AlwaysStartNew", v.bAlwaysStartNew);
  ini.WriteBool(kGeneral, "StartNew", v.bStartNew);
  ini.WriteString(kGeneral, "StartNewTime", TimeToLongTimeText(v.tStartNewTime));
  ini.WriteBool(kGeneral, "AutoEmail", v.bAutoEmail);
  ini.WriteBool(kGeneral, "AutoFTP", v.bAutoFTP);
  WriteText(ini, kGeneral, "ViewerFont", v.ViewerFont);
}

TEmailSettings ReadEmailSection(const TIniFile& ini) {
  TEmailSettings v;
  v.Type = ini.ReadInteger(kEmail, "Type", 5);
  // Unlike the clamped numbers above, a type outside 0 to 5 becomes 5 from either side, so -1 does
  // not turn into 0.
  if (v.Type < 0 || v.Type > 5) v.Type = 5;
  v.To = ReadText(ini, kEmail, "To", v.To);
  v.CC = ReadText(ini, kEmail, "CC", v.CC);
  v.UserName = ReadText(ini, kEmail, "UserName", v.UserName);
  v.Password = ReadText(ini, kEmail, "Password", v.Password);
  v.SMTP = ReadText(ini, kEmail, "SMTP", v.SMTP);
  v.Port = ReadText(ini, kEmail, "Port", v.Port);
  v.From = ReadText(ini, kEmail, "From", v.From);
  v.SSL = ini.ReadBool(kEmail, "SSL", false);
  v.SendmailProgram = ReadText(ini, kEmail, "SendmailProgram", v.SendmailProgram);
  return v;
}

// Has to name the same keys as ReadEmailSection; a field added to one and not the other would be
// lost between runs.
void WriteEmailSection(TIniFile& ini, const TEmailSettings& v) {
  ini.WriteInteger(kEmail, "Type", v.Type);
  WriteText(ini, kEmail, "To", v.To);
  WriteText(ini, kEmail, "CC", v.CC);
  WriteText(ini, kEmail, "UserName", v.UserName);
  WriteText(ini, kEmail, "Password", v.Password);
  WriteText(ini, kEmail, "SMTP", v.SMTP);
  WriteText(ini, kEmail, "Port", v.Port);
  WriteText(ini, kEmail, "From", v.From);
  ini.WriteBool(kEmail, "SSL", v.SSL);
  WriteText(ini, kEmail, "SendmailProgram", v.SendmailProgram);
}

TFtpSettings ReadFtpSection(const TIniFile& ini) { return ReadTextKeys(ini, kFtp, kFtpKeys); }

void WriteFtpSection(TIniFile& ini, const TFtpSettings& v) {
  WriteTextKeys(ini, kFtp, kFtpKeys, v);
}

TCustDescSettings ReadCustDescSection(const TIniFile& ini) {
  return ReadTextKeys(ini, kCustDesc, kCustDescKeys);
}

void WriteCustDescSection(TIniFile& ini, const TCustDescSettings& v) {
  WriteTextKeys(ini, kCustDesc, kCustDescKeys, v);
}

// Presets exist for types 1 to 4; any other type gets an empty TMailPreset as constructed. The
// type forms the key, so type 3 reads "Name3", "Host3" and "Domain3", each with a default built
// from the number.
TMailPreset ReadMailPreset(const TIniFile& ini, int type) {
  static constexpr int kPorts[4] = {587, 587, 465, 587};
  TMailPreset preset;
  if (type < 1 || type > 4) return preset;
  const std::string n = std::to_string(type);
  preset.Name = ReadText(ini, kPresets, "Name" + n, QStringLiteral("Provider %1").arg(type));
  preset.Host =
      ReadText(ini, kPresets, "Host" + n, QStringLiteral("smtp.provider%1.example").arg(type));
  preset.Domain =
      ReadText(ini, kPresets, "Domain" + n, QStringLiteral("provider%1.example").arg(type));
  // The port comes from the table and not from the file: type 3 takes kPorts[2], which is 465. The
  // range check above keeps the index between 0 and 3.
  preset.Port = kPorts[type - 1];
  return preset;
}

}  // namespace vantrel
