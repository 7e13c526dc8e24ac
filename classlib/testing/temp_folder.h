// A fresh folder under the temporary-files folder ($TMPDIR, else /tmp) for
// one test or tool, removed with everything in it when it ends, also when
// it fails. Every test and benchmark that needs files takes one of these.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace classlib::testing {

class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kormel-XXXXXX").string();
    // An empty path would be the current folder, which the other test
    // processes share (and would leave their tables to later runs): the
    // test stops here instead.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder: " +
                               std::string(std::strerror(errno)));
    path_ = pattern + "/";
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }
  // The folder without it.
  std::filesystem::path Folder() const { return path_.substr(0, path_.size() - 1); }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace classlib::testing
