/*
 * Edits paths and file names as plain strings, without asking the file system. The folder
 * operations and ForceFileExtension start from a trimmed copy with "/" as its only delimiter, then
 * change one end of it. StripFileExtension and ExtractBaseFileName work on the name as given, so
 * the helpers that find the name part accept both delimiters. Extensions and the "Memory" folder
 * are compared through CompareNamesText.
 */
#include "engine/lib/path_utils.h"

#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// The trimmed path with "\" read as "/", in one string with room for one
// more character (a delimiter the callers may add).
std::string Normalized(const std::string& path) {
  const std::string_view trimmed = TrimmedView(path);
  std::string result;
  result.reserve(trimmed.size() + 1);
  result.append(trimmed);
  for (char& c : result)
    if (c == '\\') c = kPathDelimiter;
  return result;
}

// Position of the name part: just after the last delimiter.
size_t NamePartStart(const std::string& file_name) {
  const size_t at = file_name.find_last_of("/\\");
  return at == std::string::npos ? 0 : at + 1;
}

// Position of the extension's dot in the name part, npos when there is none.
size_t ExtensionStart(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  // A dot in a folder name does not count: in "/data/x.y/Table" the dot is at 7 and the name part
  // starts at 10.
  if (dot == std::string::npos || dot < NamePartStart(file_name)) return std::string::npos;
  return dot;
}

}  // namespace

// Does not trim, unlike Normalized, so blanks and length are kept.
std::string SlashesToBackslashes(const std::string& path) {
  std::string result = path;
  for (char& c : result)
    if (c == '\\') c = kPathDelimiter;
  return result;
}

std::string AddTrailingBackslash(const std::string& path) {
  std::string result = Normalized(path);
  // An empty path stays empty, as adding "/" to it would name the root folder.
  if (!result.empty() && result.back() != kPathDelimiter) result.push_back(kPathDelimiter);
  return result;
}

std::string RemoveTrailingBackslash(const std::string& path) {
  std::string result = Normalized(path);
  // A path of just "/" becomes empty here.
  if (!result.empty() && result.back() == kPathDelimiter) result.pop_back();
  return result;
}

std::string RemoveLeadingBackslash(const std::string& path) {
  std::string result = Normalized(path);
  if (!result.empty() && result.front() == kPathDelimiter) result.erase(0, 1);
  return result;
}

std::string StripTrailingBackslashes(const std::string& path) {
  std::string result = Normalized(path);
  while (!result.empty() && result.back() == kPathDelimiter) result.pop_back();
  return result;
}

std::string StripLeadingBackslashes(const std::string& path) {
  std::string result = Normalized(path);
  size_t skip = 0;
  while (skip < result.size() && result[skip] == kPathDelimiter) ++skip;
  // When the path is all delimiters, skip equals the size and substr gives an empty string.
  return result.substr(skip);
}

std::string StripBackslashes(const std::string& path) {
  return StripLeadingBackslashes(StripTrailingBackslashes(path));
}

std::string StripFileExtension(const std::string& file_name, const std::string& extension) {
  const size_t dot = ExtensionStart(file_name);
  if (dot == std::string::npos) return file_name;
  // The dot takes part in the comparison, so the extension must be passed as ".dat", not "dat".
  if (!extension.empty() && CompareNamesText(file_name.substr(dot), extension) != 0)
    return file_name;
  return file_name.substr(0, dot);
}

std::string ForceFileExtension(const std::string& file_name, const std::string& old_extension,
                               const std::string& new_extension) {
  std::string result = Normalized(file_name);
  const size_t dot = ExtensionStart(result);
  // A missing extension counts as an empty one. With an empty old_extension, "Customer" therefore
  // becomes "Customer.idx", while "Customer.bak" keeps its ending and becomes "Customer.bak.idx".
  // In StripFileExtension an empty extension matches any ending instead.
  const std::string current = dot == std::string::npos ? std::string() : result.substr(dot);
  if (CompareNamesText(current, old_extension) == 0) {
    if (dot != std::string::npos) result.erase(dot);
  }
  return result + new_extension;
}

std::string ExtractBaseFileName(const std::string& file_name, const std::string& extension) {
  // The folder is cut off first, so the result never holds a delimiter.
  return StripFileExtension(file_name.substr(NamePartStart(file_name)), extension);
}

bool HasPathPart(const std::string& name) {
  for (char c : name)
    if (IsDelimiter(c)) return true;
  return false;
}

bool IsMemoryPath(const std::string& path) {
  // The whole remaining path must match: "/data/Memory" is reduced to "data/Memory" and is
  // refused.
  return CompareNamesText(StripBackslashes(path), "Memory") == 0;
}

}  // namespace kormel
