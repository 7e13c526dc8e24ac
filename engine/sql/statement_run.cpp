#include "engine/sql/statement_run.h"

#include "engine/expr/expression_tree.h"

namespace kormel {

TStatementRun::~TStatementRun() { FreeExpression(temp_scan_); }

void TStatementRun::Reset() {
  where_cost_set_ = false;
  total_where_cost_ = 0;
  served_.clear();
  has_temp_scan_ = false;
  compiled_scan_.Clear();
  compiled_temp_scan_.Clear();
  FreeExpression(temp_scan_);
}

}  // namespace kormel
