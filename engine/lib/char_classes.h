// Flag words, 256-bit character sets and the character classes of
// identifiers and of the full-text index's default delimiters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kormel {

// Flag n is bit n mod 32.
inline bool IsFlagSet(uint32_t flags, uint32_t n) { return (flags >> (n % 32)) & 1u; }
inline void SetFlag(uint32_t& flags, uint32_t n, bool on) {
  const uint32_t bit = 1u << (n % 32);
  flags = on ? flags | bit : flags & ~bit;
}

// Bit c (bit c mod 8 of byte c div 8) set when the character of code c is a
// member; 32 bytes as stored.
using TCharSet = std::array<uint8_t, 32>;

inline bool InCharSet(const TCharSet& set, unsigned char c) { return (set[c / 8] >> (c % 8)) & 1u; }
inline void IncludeChar(TCharSet& set, unsigned char c) {
  set[c / 8] = static_cast<uint8_t>(set[c / 8] | (1u << (c % 8)));
}

// The members with codes 1 to 255 in ascending order (code 0 is never
// listed).
std::string CharSetToString(const TCharSet& set);
TCharSet StringToCharSet(std::string_view text);

// A-Z, a-z, "_" and the codes 128 to 254.
inline bool IsIdentifierStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
inline bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsIdentifierChar(unsigned char c) { return IsIdentifierStartChar(c) || IsDigitChar(c); }
// "!", "$" and "@" may stand in identifiers after the first character.
inline bool IsIdentifierExtraChar(unsigned char c) { return c == 33 || c == 36 || c == 64; }
// * + , - . / : ; < = > \ and the grave accent.
inline bool IsWordDelimiterChar(unsigned char c) {
  return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == 92 || c == 96;
}

}  // namespace kormel
