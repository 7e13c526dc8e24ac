// How a statement commits the changes it makes (COMMIT INTERVAL n, FLUSH,
// and COMMIT WORK FLUSH): the parser fills them; INSERT, UPDATE and DELETE
// and the transaction statements read them.
#pragma once

#include <cstdint>
#include <optional>

namespace kormel {

struct TStatementCommitOptions {
  // COMMIT INTERVAL n: a commit after every n changed rows (n >= 1). Not
  // written, the statement's own transaction commits at a default interval
  // of the target's record size, and one it runs inside never commits.
  std::optional<int32_t> Interval;
  // FLUSH: each commit forces the written blocks to disk.
  bool Flush = false;
};

}  // namespace kormel
