// Injected failures of physical file operations, for tests of every layer:
// the N-th open, create, read, write, flush, truncate, rename or delete of a
// chosen file fails with a chosen operating-system error, or a write is cut
// short after some of its bytes reached the file.
//
// The file layer (TPhysicalFile) asks FileFaultStrikes before each of those
// operations. Until a fault is armed that costs one relaxed atomic load;
// production code never arms one.
//
// One fault is armed per process at a time, shared by all threads. Arming
// starts the count afresh. A fault strikes once: the operations after it run
// normally, so that the caller's own clean-up is exercised as it would be
// after a real failure. Memory files are never affected.
#pragma once

#include <cstdint>
#include <string>

#include "engine/lib/os_layer.h"

namespace kormel {

enum class TFileOperation : uint8_t {
  Open,
  Create,
  Read,
  Write,
  Flush,
  // A write of 0 bytes, which ends the file at the handle's position.
  Truncate,
  Rename,
  Delete,
};

constexpr uint32_t FileOperationBit(TFileOperation Operation) {
  return 1u << static_cast<uint32_t>(Operation);
}
constexpr uint32_t kEveryFileOperation = 0xFFu;

struct TFileFault {
  // Files whose operations count: names without folder, compared without
  // regard to case (a rename counts for its old name). Empty: every file.
  std::string FileName;
  // FileOperationBit values of the operations that count.
  uint32_t Operations = kEveryFileOperation;
  // The counted operation that fails, from 1; 0 only counts.
  int64_t FailAt = 0;
  // The thread's last error after the failure (Windows numbering).
  uint32_t OSError = OS_ERROR_DISK_FULL;
  // A write that fails with ShortWriteBytes >= 0 first writes that many of
  // its bytes (at most all but one) and answers them, as a full disk does;
  // -1 writes nothing and answers the failure.
  int32_t ShortWriteBytes = -1;
  // Once struck, every later counted operation fails as well, writing
  // nothing: the files stay as a process killed at the strike left them.
  bool Sticky = false;
  // The strike ends the process at once (SIGKILL) instead of failing the
  // operation: the files stay as a process killed just before it left them,
  // and its locks go as the kernel releases a killed holder's.
  bool KillProcess = false;
};

// Arms Fault in place of any armed one, with the count at 0.
void ArmFileFault(const TFileFault& Fault);
// Also forgets whether and what the disarmed fault struck.
void DisarmFileFault();
// Operations counted since the fault was armed.
int64_t FileFaultCount();
// True when the armed fault has struck; false while none is armed.
bool FileFaultStruck();
// What it struck, as "write of <file>"; empty before it did.
std::string FileFaultStrikeText();

// The file layer's question before an operation on FileName: True when this
// operation must fail, with the fault's error set as the thread's last
// error. For a write, ShortBytes answers how many bytes to write before
// failing (-1: none, answer -1).
bool FileFaultStrikes(TFileOperation Operation, const std::string& FileName,
                      int32_t* ShortBytes = nullptr);

}  // namespace kormel
