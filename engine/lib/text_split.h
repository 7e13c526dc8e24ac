// Splitting a text at a delimiter, and comparing two string lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/string_list.h"

namespace kormel {

// Returns the part of text before the first delimiter and removes it and the
// delimiter from text; without a delimiter (or with an empty one) returns
// the whole text and leaves it empty.
std::string SplitFirstPiece(std::string& text, std::string_view delimiter);

// Clears list and adds the pieces until the text is used up: "a,,b" gives
// a, "" and b; "a,b," gives a and b; "" gives none.
void SplitString(std::string text, std::string_view delimiter, classlib::TStringList& list);

// False when exactly one list is missing or the counts differ; else whether
// every pair at the same position is equal without regard to case under the
// locale. Two missing lists are the same.
bool SameLocaleStringLists(uint32_t localeID, const classlib::TStringList* first,
                           const classlib::TStringList* second);

}  // namespace kormel
