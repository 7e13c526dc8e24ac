// Pattern matchers: the SQL LIKE test of the expression language and the
// wildcard match by which the engine lists its in-memory files.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

// SQL LIKE over NUL-terminated texts: '%' matches any run of characters,
// '_' any one character; `escape_char` (0 for none) makes the next pattern
// character literal. Characters compare under the locale (bytes for 0;
// otherwise case-sensitive with accents ignored).
bool MatchLike(uint32_t locale_id, const char* text, const char* pattern, char escape_char);

// File-name wildcards: "*" matches any run of characters ("%" in
// percent mode, where "_" also matches one character); every other
// character is literal. A one-character `escape_text` makes the pattern
// character after it literal. Without `case_sensitive`, letters compare
// without regard to case (Windows-1252).
bool IsWildcardMatch(const std::string& name, const std::string& pattern, bool percent_mode,
                     bool case_sensitive, const std::string& escape_text);

}  // namespace kormel
