// Plan text rules shared by every section of a statement's plan.
//
// Each plan entry is one AddPlanLine of the node that writes it, wrapped at
// 80 columns; the statement answers the entries joined, each followed by
// CR LF. The list grows over executions: a statement executed twice with a
// plan answers both executions' lines.
#pragma once

#include <cstddef>
#include <string>

namespace kormel {

constexpr size_t kPlanLineWidth = 80;
inline constexpr const char* kPlanBanner = "SQL statement (Executed with 4.29 Build 4)";

// Inserts CR LF after the last blank, comma or hyphen before a line would
// pass maxColumns characters; never inside text in single or double quotes.
// A CR or LF in the text starts a new line. A line without any break
// character stays whole.
std::string WrapPlanText(const std::string& text, size_t maxColumns);

// The text without trailing blanks and control characters.
std::string TrimPlanStatementText(const std::string& text);

}  // namespace kormel
