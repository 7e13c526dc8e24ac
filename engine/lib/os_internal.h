// Helpers shared by the operating-system layer's source files; not part of
// its contract.
#pragma once

#include <cstdint>
#include <string>

namespace kormel::os_internal {

// Sets the thread's last error from errno (Windows numbering).
void SetLastErrorFromErrno(int error);
uint32_t WindowsErrorFromErrno(int error);

// Windows-1252 upper case of one byte, as file names compare.
unsigned char FoldFileNameChar(unsigned char c);
bool SameFileName(const std::string& a, const std::string& b);
int CompareFileNames(const std::string& a, const std::string& b);

// Normalises delimiters and checks the length; false (last error 206) when
// the path is too long or empty (last error 2).
bool PreparePath(const std::string& in, std::string& out);
// Splits a prepared path into its folder ("" or ending with "/") and name.
void SplitPath(const std::string& path, std::string& folder, std::string& name);
// Finds the existing file a prepared path addresses: the exact name when it
// exists, else the one case-insensitive match in its folder. False when there
// is none (last error 2, or 3 when the folder is missing).
bool ResolveExisting(const std::string& path, std::string& resolved);

}  // namespace kormel::os_internal

namespace kormel::os_internal {
// Drops the byte-range lock table of a handle that is being closed.
void ForgetHandleLocks(int handle);
}  // namespace kormel::os_internal
