// Lowers the process's file size limit while it lives: every write past
// `bytes` fails (EFBIG) as a write to a full disk does (ENOSPC), and the
// signal the limit raises is ignored meanwhile, so the failure comes back as
// an error. Tests only; one at a time.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vantrel::testkit {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved_;
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

}  // namespace vantrel::testkit
