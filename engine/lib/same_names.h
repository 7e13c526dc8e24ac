// Equality of engine names without regard to case (locale_compare.cpp).
#pragma once

#include <string_view>

namespace kormel {

// CompareNamesText(a, b) == 0, answered from the lengths where they differ:
// a lookup of a name among a table's columns or a statement's tables meets
// mostly names of other lengths.
bool SameNamesText(std::string_view a, std::string_view b);

}  // namespace kormel
