// The rules by which the engine normalises folder paths, file names and
// extensions. The engine's path delimiter is "/"; a "\" in any path or name
// given to the engine is the same delimiter and is turned into "/". ":" is an
// ordinary character (there are no drives). The operation names keep the
// engine's historical "backslash" wording: it means the path delimiter.
//
// Results are never cut: a path or name over its limit is refused with an
// engine error where it is set or stored, not silently shortened here.
#pragma once

#include <string>

namespace kormel {

constexpr char kPathDelimiter = '/';

// Every "\" turned into "/".
std::string SlashesToBackslashes(const std::string& path);
// Trimmed; "/" appended unless the result is empty or ends with "/".
std::string AddTrailingBackslash(const std::string& path);
// Trimmed; one trailing (leading) "/" removed.
std::string RemoveTrailingBackslash(const std::string& path);
std::string RemoveLeadingBackslash(const std::string& path);
// Trimmed; every trailing (leading, both) "/" removed.
std::string StripTrailingBackslashes(const std::string& path);
std::string StripLeadingBackslashes(const std::string& path);
std::string StripBackslashes(const std::string& path);

// The extension (from the last "." of the name part on) removed, when the
// name part has one and `extension` is empty or equals it (dot included)
// without regard to case; otherwise the name unchanged.
std::string StripFileExtension(const std::string& file_name, const std::string& extension);
// Trimmed; an extension equal to `old_extension` (without regard to case)
// replaced by `new_extension`, otherwise `new_extension` appended.
std::string ForceFileExtension(const std::string& file_name, const std::string& old_extension,
                               const std::string& new_extension);
// The name part after the last delimiter, then StripFileExtension.
std::string ExtractBaseFileName(const std::string& file_name, const std::string& extension);
// True when the name holds a path delimiter.
bool HasPathPart(const std::string& name);
// True for the in-memory database folder "Memory" (any case, with or
// without delimiters around it).
bool IsMemoryPath(const std::string& path);

}  // namespace kormel
