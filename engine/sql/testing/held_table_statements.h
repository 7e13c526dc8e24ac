// The statements that open table t for themselves: while another process
// holds t exclusively, each is refused with the cursor's own refusal and
// leaves t whole. The DDL and the table-maintenance tests share the list.
#pragma once

namespace kormel::testing {

inline const char* const kHeldTableStatements[] = {
    "EMPTY TABLE t",         "OPTIMIZE TABLE t",           "VERIFY TABLE t",
    "REPAIR TABLE t",        "UPGRADE TABLE t",            "DROP TABLE t",
    "RENAME TABLE t TO u",   "DROP INDEX t.PRIMARY",       "CREATE INDEX ix ON t (a)",
    "ALTER TABLE t ADD b INTEGER",
};

}  // namespace kormel::testing
