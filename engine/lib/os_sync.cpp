// Critical sections and manual-reset events.
#include <chrono>

#include "engine/lib/os_layer.h"

namespace kormel {

TSection* AllocSection() { return new TSection(); }

// Only sets a flag: EnterSection and LeaveSection use the mutex without looking at it.
void InitSection(TSection* section) { section->Initialized = true; }
void EnterSection(TSection* section) { section->Mutex.lock(); }
void LeaveSection(TSection* section) { section->Mutex.unlock(); }
void DoneSection(TSection* section) { section->Initialized = false; }

// Clears the caller's pointer, so a repeated call deletes nullptr, which does nothing. No thread
// may still hold the section.
void FreeSection(TSection*& section) {
  delete section;
  section = nullptr;
}

TSignal* CreateSignal() { return new TSignal(); }

bool SetSignal(TSignal* signal) {
  if (signal == nullptr) {
    SetLastOSError(OS_ERROR_INVALID_HANDLE);
    return false;
  }
  {
    // Changing the flag under the mutex keeps a waiter from testing it, finding it false and
    // missing the notification before it sleeps.
    std::lock_guard<std::mutex> guard(signal->Mutex);
    signal->Signalled = true;
  }
  // The event stays set until ResetSignal, so one waiter does not use it up and all are woken.
  signal->Condition.notify_all();
  return true;
}

bool ResetSignal(TSignal* signal) {
  if (signal == nullptr) {
    SetLastOSError(OS_ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> guard(signal->Mutex);
  signal->Signalled = false;
  return true;
}

int WaitSignal(TSignal* signal, uint32_t milliseconds) {
  if (signal == nullptr) {
    SetLastOSError(OS_ERROR_INVALID_HANDLE);
    return kWaitFailed;
  }
  std::unique_lock<std::mutex> guard(signal->Mutex);
  const auto is_set = [signal] { return signal->Signalled; };
  // The infinite value is a marker, not a duration, so it takes the untimed wait.
  if (milliseconds == kWaitInfinite) {
    signal->Condition.wait(guard, is_set);
    return kWaitSignalled;
  }
  // Returns the flag's final state, so a spurious wakeup does not end the wait, and 0 milliseconds
  // just polls.
  return signal->Condition.wait_for(guard, std::chrono::milliseconds(milliseconds), is_set)
             ? kWaitSignalled
             : kWaitTimeout;
}

void CloseHandleAndNil(TSignal*& signal) {
  delete signal;
  signal = nullptr;
}

}  // namespace kormel
