// The frame of the plan text: wrapping, the headings and footers each node
// writes around its own sections.
#include "engine/sql/query_plan.h"

#include "engine/expr/expression_parser.h"
#include "engine/lib/numbers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

std::string WrapPlanText(const std::string& text, size_t maxColumns) {
  std::string out;
  out.reserve(text.size() + text.size() / maxColumns * 2);
  size_t line_start = 0;
  size_t break_at = std::string::npos;  // where the line may end: after a break character
  char quote = 0;
  for (const char c : text) {
    out += c;
    // Inside quotes no character sets break_at, but a break marked before the opening quote stays
    // usable, so a long literal moves to the next line whole.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\r' || c == '\n') {
      line_start = out.size();
      break_at = std::string::npos;
      continue;
    } else if (c == ' ' || c == ',' || c == '-') {
      break_at = out.size();
    }
    if (out.size() - line_start > maxColumns && break_at != std::string::npos) {
      out.insert(break_at, "\r\n");
      // The new line starts after the two inserted characters. What follows held no break
      // character, so none is remembered.
      line_start = break_at + 2;
      break_at = std::string::npos;
    }
  }
  return out;
}

std::string TrimPlanStatementText(const std::string& text) {
  // The cast keeps bytes from 0x80 up from comparing as negative and being trimmed where char is
  // signed. A text of blanks alone becomes empty.
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(0, end);
}

void TDataQuery::AddPlanLine(const std::string& text) {
  FQueryStatement->AddPlan(WrapPlanText(text, kPlanLineWidth));
}

void TDataQuery::WriteHeading() {
  const std::string equals(kPlanLineWidth, '=');
  const std::string dashes(kPlanLineWidth, '-');
  // The root node alone prints the banner, and takes its text from the parser; other nodes print
  // their own FStatementText.
  if (this == FQueryStatement->DataQuery()) {
    AddPlanLine(equals);
    AddPlanLine(kPlanBanner);
    AddPlanLine(equals);
    AddPlanLine("");
    AddPlanLine(TrimPlanStatementText(FQueryStatement->ExpressionParser()->Expression()));
    AddPlanLine("");
    return;
  }
  AddPlanLine(dashes);
  AddPlanLine(FShape.SubSelectType != stNone ? std::string("Sub-query")
                                             : MergeTypeText(FShape.MergeType) + " query");
  AddPlanLine(dashes);
  AddPlanLine("");
  AddPlanLine(TrimPlanStatementText(FStatementText));
  AddPlanLine("");
}

// The root reads its row count and time from Run(), so both must be set before the footer is
// written.
void TDataQuery::WriteFooter() {
  if (this == FQueryStatement->DataQuery()) {
    const std::string equals(kPlanLineWidth, '=');
    AddPlanLine(equals);
    AddPlanLine(">>>>> " + std::to_string(Run().RowsAffected()) + " rows affected in " +
                FloatToText(Run().ExecutionTime()) + " seconds");
    AddPlanLine(equals);
    return;
  }
  AddPlanLine(std::string(kPlanLineWidth, '-'));
  AddPlanLine("");
}

}  // namespace kormel
