/*
 * Reads and writes single keys of an INI file, keeping nothing between calls but the file name.
 * Every call loads the whole file into Lines, which cuts it into views; Classify tells headers,
 * entries and other lines apart, and a search runs from the first matching header to the next
 * header of any name. WriteString edits that list of lines and puts the joined text in place of
 * the file. The integer and boolean calls only convert and go through the same text path.
 */
#include "app/core/ini_file.h"

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#include <cstdint>
#include <limits>
#include <optional>

#include "classlib/exceptions.h"

namespace vantrel {
namespace {

// Windows-1252 case folding for names: ASCII and the accented letters.
unsigned char FoldName(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // Capital accented letters lie 32 below their small forms, as 0xC9 folds to 0xE9. 0xD7 is the
  // multiplication sign; folding it would make it equal to the division sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  // These four letters have their small forms at other distances: 0x8A to 0x9A is 16, 0x9F to 0xFF
  // is 96.
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

bool SameName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different length can't match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldName(static_cast<unsigned char>(a[i])) != FoldName(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

classlib::Exception WriteError(const QString& fileName) {
  return classlib::Exception("Unable to write to " + fileName.toLocal8Bit().toStdString());
}

// One line of the file, classified once.
struct Line {
  enum Kind { kOther, kSection, kEntry } kind = kOther;
  // Both views point into the text given to Classify and are good only as long as that text is.
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // entry value, trimmed, quotes removed
};

Line Classify(std::string_view text) {
  Line line;
  std::string_view t = TrimBlanks(text);
  // A semicolon starts a comment only as the first non-blank character; later in a line it is part
  // of the name or value.
  if (t.empty() || t.front() == ';') return line;
  if (t.front() == '[') {
    line.kind = Line::kSection;
    t.remove_prefix(1);
    const size_t close = t.find(']');
    // Text after the bracket is ignored, and a header without a closing bracket takes the rest of
    // the line as its name.
    line.name = TrimBlanks(close == std::string_view::npos ? t : t.substr(0, close));
    return line;
  }
  // The first equals sign divides, so "Eq=a=b" has the value "a=b". A line without one stays
  // kOther: reads pass over it, rewrites keep it.
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return line;
  line.kind = Line::kEntry;
  line.name = TrimBlanks(t.substr(0, eq));
  std::string_view v = TrimBlanks(t.substr(eq + 1));
  // The size check keeps a lone quote from counting as both ends. Trimming came before, so blanks
  // inside the quotes survive, and only one pair is removed.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  line.value = v;
  return line;
}

// The file as lines without their line ends. A missing or unreadable file is
// an empty one, as the profile functions treat it.
class Lines {
 public:
  explicit Lines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
      // A missing file leaves this false, which lets a first write create it; a file that exists
      // but won't open must block the write.
      unreadable_ = file.exists();
      return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      unreadable_ = true;
      return;
    }
    // The text must be complete before the loop takes views into it; changing it afterwards would
    // leave them dangling.
    text_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      // For "a\r\nb" the first round has end 2, stop 1 and next 3, giving the line "a". A line end
      // at the very end of the file adds no empty line, as start has then reached the size.
      const size_t next = end == std::string::npos ? text_.size() : end + 1;
      if (end == std::string::npos) end = text_.size();
      size_t stop = end;
      if (stop > start && text_[stop - 1] == '\r') --stop;
      lines_.emplace_back(text_.data() + start, stop - start);
      start = next;
    }
  }

  const std::vector<std::string_view>& lines() const { return lines_; }
  // The file is there but could not be read: it is not to be rewritten.
  bool unreadable() const { return unreadable_; }

  // Index of the first section header of that name, if any.
  std::optional<size_t> FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      const Line line = Classify(lines_[i]);
      if (line.kind == Line::kSection && SameName(line.name, section)) return i;
    }
    return std::nullopt;
  }

  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && Classify(lines_[i]).kind != Line::kSection) ++i;
    return i;
  }

 private:
  std::string text_;
  std::vector<std::string_view> lines_;
  bool unreadable_ = false;
};

std::optional<std::string> Lookup(const QString& fileName, std::string_view section,
                                  std::string_view key) {
  const Lines file(fileName);
  const auto header = file.FindSection(section);
  if (!header) return std::nullopt;
  const size_t end = file.SectionEnd(*header);
  for (size_t i = *header + 1; i < end; ++i) {
    const Line line = Classify(file.lines()[i]);
    // Copied into a string because the views die with `file` on return. An entry with an empty
    // value is a find, not a nullopt, so the caller's default is not used for it.
    if (line.kind == Line::kEntry && SameName(line.name, key)) return std::string(line.value);
  }
  return std::nullopt;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Writes `value` only when it answers true. Trailing blanks are refused; texts read from the file
// have already lost theirs.
bool TryStrToInt(std::string_view text, int& value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing is left after the blanks, sign or prefix, as in "", "-" or "$".
  if (i == text.size()) return false;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the magnitude is at most 2^32 before the next step and can't
    // overflow 64 bits, however long the text.
    if (magnitude > (std::uint64_t{1} << 32)) return false;
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  // A hexadecimal text with a minus sign skips this branch and goes through the range check below:
  // "-$1F" is -31.
  if (base == 16 && !negative && magnitude <= 0xFFFFFFFFu) {
    // Hexadecimal texts name the 32-bit pattern, as "$FFFFFFFF" is -1.
    value = static_cast<int>(static_cast<std::uint32_t>(magnitude));
    return true;
  }
  if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(signedValue);
  return true;
}

int StrToIntDef(std::string_view text, int defaultValue) {
  int value;
  return TryStrToInt(text, value) ? value : defaultValue;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  auto value = Lookup(fileName_, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key,
                          int defaultValue) const {
  const auto value = Lookup(fileName_, section, key);
  return value ? StrToIntDef(*value, defaultValue) : defaultValue;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  // The default travels as 1 or 0, so a missing key and a text that is no number both come back as
  // the caller's default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return Lines(fileName_).FindSection(section).has_value();
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  const Lines file(fileName_);
  const auto header = file.FindSection(section);
  if (!header) return values;
  const size_t end = file.SectionEnd(*header);
  for (size_t i = *header + 1; i < end; ++i) {
    const Line line = Classify(file.lines()[i]);
    if (line.kind != Line::kEntry) continue;
    // Compares with the names collected so far, so a repeated key keeps its first value, the one
    // ReadString would answer.
    bool seen = false;
    for (const auto& [name, value] : values) seen = seen || SameName(name, line.name);
    if (!seen) values.emplace_back(line.name, line.value);
  }
  return values;
}

void TIniFile::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) {
  // The key is written as the caller spells it, also when it replaces an entry spelled in another
  // case.
  std::string entry(TrimBlanks(key));
  entry += '=';
  for (char c : value) entry += (c == '\r' || c == '\n') ? ' ' : c;

  const Lines file(fileName_);
  if (file.unreadable()) throw WriteError(fileName_);
  std::vector<std::string_view> lines = file.lines();
  // Declared out here because `lines` holds a view of it until the output is joined; `entry` and
  // `file` must live as long for the same reason.
  std::string header;
  const auto at = file.FindSection(section);
  if (!at) {
    // Sets a blank line before the new section, unless the file is empty or already ends in one.
    if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
    header = "[" + std::string(TrimBlanks(section)) + "]";
    lines.emplace_back(header);
    lines.emplace_back(entry);
  } else {
    const size_t end = file.SectionEnd(*at);
    // Ends up one past the last non-blank line of the section. With the header at 1, entries at 2
    // and 3 and a blank line at 4, it is 4, so the new key goes before the blank line.
    size_t insertAt = *at + 1;
    bool replaced = false;
    for (size_t i = *at + 1; i < end; ++i) {
      const Line line = Classify(lines[i]);
      if (line.kind == Line::kEntry && SameName(line.name, key)) {
        lines[i] = entry;
        replaced = true;
        break;
      }
      if (!TrimBlanks(lines[i]).empty()) insertAt = i + 1;
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }

  QByteArray out;
  for (const auto& line : lines) {
    out.append(line.data(), static_cast<qsizetype>(line.size()));
    // The last line gets a line end too, and a file read with plain LF comes out with CR LF
    // throughout.
    out.append("\r\n");
  }

  // Always through a new file that replaces the old one whole: writing into
  // the old file in place (when the folder refuses new files) would leave it
  // cut short if the write failed halfway.
  const bool created = !QFile::exists(fileName_);
  QSaveFile save(fileName_);
  bool ok = save.open(QIODevice::WriteOnly);
  // Passwords are kept in plain text: a new file is for its owner only, from
  // its first byte on.
  if (ok && created) ok = save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The chain stops at the first failure, so commit, which puts the new file in the old one's
  // place, runs only after a full write. Without commit, QSaveFile discards the new file.
  ok = ok && save.write(out) == out.size() && save.commit();
  if (!ok) throw WriteError(fileName_);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace vantrel
