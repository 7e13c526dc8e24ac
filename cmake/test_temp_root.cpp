// Every test process works in a temporary-files folder of its own, made
// under the one it was given ($TMPDIR, else /tmp) and removed when the
// process ends: what its tests leave there (a session's canned results and
// the lock file of its private folder, temporary tables and files) goes with
// it, and test processes running side by side share no lock file there.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TTestTempRoot {
 public:
  TTestTempRoot() {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (parent / "kormel-tests-XXXXXX").string();
    // Without a folder of its own the process keeps the one it was given.
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    owner_ = getpid();
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TTestTempRoot() {
    // A forked child that ends through exit leaves the folder to its parent.
    if (path_.empty() || getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TTestTempRoot(const TTestTempRoot&) = delete;
  TTestTempRoot& operator=(const TTestTempRoot&) = delete;

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const TTestTempRoot test_temp_root;

}  // namespace
