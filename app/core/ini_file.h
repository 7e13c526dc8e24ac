// An INI file with the rules of the Windows profile functions: every call
// opens the file by name, reads or writes one key and lets go of it again.
//
//   - Section and key names match without regard to case; the first section
//     and the first key of a name win.
//   - Blanks around names and values are dropped when reading; a value wrapped
//     in a matching pair of double or single quotes loses the quotes.
//   - A missing file, section or key answers the caller's default.
//   - Writing one key rewrites the file and keeps every other line as it was:
//     unknown sections and keys, comments, blank lines and their order. A new
//     key goes after the last entry of its section, a new section at the end.
//     The file is created on the first write.
//
// Text is bytes (Windows-1252); the file is written with CR LF line ends and
// read with either CR LF or LF. The file is replaced as a whole on every
// write, so a failed write leaves the previous file intact.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

class TIniFile {
 public:
  explicit TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

  const QString& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Decimal, or hexadecimal with "0x" or "$"; any other text (out of range
  // included) answers the default.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  // True for any non-zero number; a text that is not a number answers the default.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  bool SectionExists(std::string_view section) const;
  // The entries of a section in file order, as read (first of each name).
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  // Raises classlib::Exception "Unable to write to <file>" when the file can't
  // be written, or is there but can't be read (it is then left alone rather
  // than replaced by one holding only this key). CR and LF in a value are written as blanks so that a value
  // can never start a line of its own.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  QString fileName_;
};

// The text-to-integer rule of the class library: optional blanks and sign,
// then decimal digits, or hexadecimal after "$" or "0x". Answers false for any
// other text and for values outside the 32-bit range.
bool TryStrToInt(std::string_view text, int& value);
int StrToIntDef(std::string_view text, int defaultValue);

// Spaces and tabs off both ends: what names and values lose when read.
std::string_view TrimBlanks(std::string_view text);

}  // namespace vantrel
