// Small text helpers shared by the engine. Positions count from 1; "trimmed"
// always means the characters below code 33 removed at both ends. None of
// them raises or keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kormel {

// ---- 8-bit texts ----

std::string TrimText(const std::string& text);
// The trimmed part of text, without copying it.
std::string_view TrimmedView(std::string_view text);
std::string PadLeftText(const std::string& text, int length, char ch);
std::string PadRightText(const std::string& text, int length, char ch);
std::string RepeatText(const std::string& text, int count);
std::string CopyLeftText(const std::string& text, int count);
std::string CopyTailText(const std::string& text, int count);
std::string CopyMidText(const std::string& text, int from, int count);
// 0 when not found or when `sub_text` is empty. Bytewise, case-sensitive.
int FindTextPos(const std::string& sub_text, const std::string& text);
int FindLastTextPos(const std::string& sub_text, const std::string& text);
std::string RemoveLineBreaks(const std::string& text);

// ---- NUL-terminated texts (the expression evaluator's string values) ----
// Destinations are sized by the caller from the lengths involved; each
// result is NUL-terminated.

void TrimLeftChar(char* text, char ch);
void TrimRightChar(char* text, char ch);
void TrimChar(char* text, char ch);
void StrLeft(const char* source, int32_t count, char* dest);
void StrRight(const char* source, int32_t count, char* dest);
void StrRepeat(const char* source, int32_t count, char* dest);
int32_t StrPosition(const char* sub_text, const char* text);
int32_t StrOccurs(const char* sub_text, const char* text);
// The length StrReplaceAll writes (the terminating NUL not counted).
int32_t StrReplacedLength(const char* old_text, const char* new_text, const char* text);
// Every non-overlapping occurrence of `old_text`, left to right, replaced.
void StrReplaceAll(const char* old_text, const char* new_text, const char* text, char* dest);

// ---- SQL texts and counters ----

// The SQL string literal of a text: quotes doubled, control characters
// written as '+#13+' joins. 'A'+#13+'B' for A, carriage return, B.
std::string QuoteSQLString(const std::string& text);

// Doubled quotes reduced to one (pairs within each run of one quote, as
// pairing from the end would). `quote_char` '"' or '\'' names the kind; any
// other value reduces both kinds.
std::string RemoveQuotes(char quote_char, const std::string& text);

// Value + 1; the largest 32-bit signed value is followed by 1.
int32_t NextCounterValue(int32_t value);

}  // namespace kormel
