// The settings file "Vantrel.Ini" in the program folder: every key, its
// default and its conversion. Sections:
//   General   collection and log-file settings, the log viewer's font
//   Email     the mail account (mail dialog)
//   FTP       the upload server (FTP dialog)
//   CustDesc  descriptor lists and currency symbol of the receipt parser
// Each section is read and written as a whole by its owner; a missing file or
// key yields the default, and keys this program does not know survive a write.
// Integers are decimal text, Booleans "1" and "0" (any non-zero number reads
// as true), strings as they are, in Windows-1252. Passwords are plain text.
#pragma once

#include <QString>
#include <QTime>

#include <optional>
#include <string_view>

#include "app/core/general_settings.h"
#include "app/core/ini_file.h"

namespace vantrel {

inline constexpr char kSettingsFileName[] = "Vantrel.Ini";

// The settings file of this program: ProgramFolder()/Vantrel.Ini.
TIniFile SettingsIni();

// [General]. LogTimer and SizeLimit are brought into the ranges of their
// controls (1 to 30 minutes, 100 to 25,000 KB) when read.
struct TGeneralSection : TGeneralSettingsValues {
  QString ViewerFont = QStringLiteral("Courier New");
};
TGeneralSection ReadGeneralSection(const TIniFile& ini);
void WriteGeneralSection(TIniFile& ini, const TGeneralSection& values);

// StartNewTime is read with the system's time rules and written in the long
// time format ("h:mm:ss AMPM" by default, so midnight is "12:00:00 AM"). A
// text that is no valid time reads as the default, midnight.
std::optional<QTime> StrToTime(std::string_view text);
std::string TimeToLongTimeText(const QTime& time);

// [Email]. Type: 0 default mail program, 1 to 4 preset providers, 5 other
// server. SendmailProgram is the local mail program that type 0 feeds.
struct TEmailSettings {
  int Type = 5;
  QString To;
  QString CC;
  QString UserName;
  QString Password;
  QString SMTP;
  QString Port = QStringLiteral("25");
  QString From;
  bool SSL = false;
  QString SendmailProgram = QStringLiteral("/usr/sbin/sendmail");
};
TEmailSettings ReadEmailSection(const TIniFile& ini);
void WriteEmailSection(TIniFile& ini, const TEmailSettings& values);

// [FTP].
struct TFtpSettings {
  QString Username = QStringLiteral("anonymous");
  QString Password;
  QString Server;
  QString Port = QStringLiteral("21");
  QString Directory = QStringLiteral("/");
};
TFtpSettings ReadFtpSection(const TIniFile& ini);
void WriteFtpSection(TIniFile& ini, const TFtpSettings& values);

// [CustDesc]. The three lists are entries separated by ";".
struct TCustDescSettings {
  QString StoreCheck = QStringLiteral("STORE CHK1;STORE CHK2;STORE CHK3;STORE CHK4");
  QString TaxAmt = QStringLiteral("TAX1 AMT;TAX2 AMT;TAX3 AMT;TAX4 AMT;TAX5 AMT;TAX6 AMT");
  QString Discount = QStringLiteral("%1;%2;%3:%4;%5;%6;%7;%8;%9;%10");
  QString Currency = QStringLiteral("$");
};
TCustDescSettings ReadCustDescSection(const TIniFile& ini);
void WriteCustDescSection(TIniFile& ini, const TCustDescSettings& values);

// [EmailPresets]: the display name, SMTP host and mail domain of the four
// preset providers. Their ports and security are fixed; the names and hosts
// are neutral placeholders until the file names real ones (Name1..Name4,
// Host1..Host4, Domain1..Domain4).
struct TMailPreset {
  QString Name;
  QString Host;
  int Port = 587;
  QString Domain;
};
TMailPreset ReadMailPreset(const TIniFile& ini, int type);

}  // namespace vantrel
