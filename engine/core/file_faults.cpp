/*
 * Decides, operation by operation, whether a physical file operation should be made to fail.
 * Arming copies a fault into one process-wide state and raises an atomic flag. Each query from the
 * file layer then tests flag, operation and file name, counts what passes, and strikes when the
 * count reaches FailAt. The mutex guards the state, while the flag lets a disarmed query return
 * without taking it.
 */
#include "engine/core/file_faults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

struct TFaultState {
  std::mutex Mutex;
  TFileFault Fault;
  int64_t Count = 0;
  bool Struck = false;
  std::string StrikeText;
};

const char* OperationName(TFileOperation operation) {
  switch (operation) {
    case TFileOperation::Open:
      return "open";
    case TFileOperation::Create:
      return "create";
    case TFileOperation::Read:
      return "read";
    case TFileOperation::Write:
      return "write";
    case TFileOperation::Flush:
      return "flush";
    case TFileOperation::Truncate:
      return "truncate";
    case TFileOperation::Rename:
      return "rename";
    case TFileOperation::Delete:
      return "delete";
  }
  return "operation";
}

// Read on every file operation: a plain flag keeps the disarmed path free of
// the mutex.
std::atomic<bool> armed{false};

TFaultState& State() {
  static TFaultState state;
  return state;
}

// Only the part after the last slash is compared, so a wanted name that contains a folder matches
// nothing.
bool NameMatches(const std::string& wanted, const std::string& fileName) {
  if (wanted.empty()) return true;
  const size_t slash = fileName.find_last_of('/');
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  return CompareNamesText(name, wanted) == 0;
}

}  // namespace

void ArmFileFault(const TFileFault& Fault) {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  state.Fault = Fault;
  state.Count = 0;
  state.Struck = false;
  state.StrikeText.clear();
  armed.store(true, std::memory_order_release);
}

void DisarmFileFault() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  // Count is left alone here, so the number of operations counted can still be read after
  // disarming, until the next arming resets it.
  armed.store(false, std::memory_order_release);
  // A strike belongs to the fault that made it: a caller that asks after the
  // next run without a fault must not see the last run's strike.
  state.Struck = false;
  state.StrikeText.clear();
}

int64_t FileFaultCount() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  return state.Count;
}

bool FileFaultStruck() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  return state.Struck;
}

std::string FileFaultStrikeText() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  return state.StrikeText;
}

bool FileFaultStrikes(TFileOperation Operation, const std::string& FileName, int32_t* ShortBytes) {
  // Set ahead of every return, so a caller sees -1 unless this very call strikes a write.
  if (ShortBytes != nullptr) *ShortBytes = -1;
  if (!armed.load(std::memory_order_relaxed)) return false;
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Mutex);
  // Tested again under the mutex, because another thread may have disarmed the fault between the
  // first load and the lock.
  if (!armed.load(std::memory_order_relaxed)) return false;
  const TFileFault& fault = state.Fault;
  if ((fault.Operations & FileOperationBit(Operation)) == 0) return false;
  if (!NameMatches(fault.FileName, FileName)) return false;
  // Counting goes on after the strike. As the count is at least 1 from here on, a FailAt of 0
  // never matches and the fault only counts.
  ++state.Count;
  if (state.Struck && fault.Sticky) {
    SetLastOSError(fault.OSError);
    return true;
  }
  // With FailAt 3, matches 1 and 2 pass, match 3 strikes, and match 4 passes again unless the
  // fault is sticky.
  if (state.Count != fault.FailAt || state.Struck) return false;
  if (fault.KillProcess) kill(getpid(), SIGKILL);
  state.Struck = true;
  state.StrikeText = std::string(OperationName(Operation)) + " of " + FileName;
  if (ShortBytes != nullptr && Operation == TFileOperation::Write)
    *ShortBytes = fault.ShortWriteBytes;
  SetLastOSError(fault.OSError);
  return true;
}

}  // namespace kormel
