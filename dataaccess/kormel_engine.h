// TKORMELEngine: the process's engine component. It owns the engine object
// (its Handle), passes each of its settings on to it, initialises it when it
// becomes active and resets it when it becomes inactive. While the engine is
// active every change of a setting is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/data_engine.h"

namespace kormel {

class TKORMELEngine {
 public:
  // Creates the engine object with the component's defaults (equal to the
  // engine's) and registers the component as the process's one
  // (EDatabaseError "An engine component already exists" for a second).
  TKORMELEngine();
  // Deactivates, then frees the engine object last.
  ~TKORMELEngine();
  TKORMELEngine(const TKORMELEngine&) = delete;
  TKORMELEngine& operator=(const TKORMELEngine&) = delete;

  TDataEngine* Handle() const { return handle_.get(); }

  bool Active() const { return handle_->Initialized; }
  // True: initialises the engine with LockFileName(); False: closes the
  // engine's sessions, then resets it.
  void SetActive(bool active);

  // Each setter does nothing for the current value; otherwise it refuses a
  // change while active (EDatabaseError "Cannot perform this operation when
  // the engine is active"), stores the value and passes it on.
  const std::string& EngineSignature() const { return engine_signature_; }
  void SetEngineSignature(const std::string& value);
  bool LargeFileSupport() const { return handle_->LargeFileSupport; }
  void SetLargeFileSupport(bool value);
  // Kept here and handed to the engine when it is activated.
  const std::string& LockFileName() const { return lock_file_name_; }
  void SetLockFileName(const std::string& value);

  // Buffer budgets and counts; a value below the minimum becomes the minimum
  // (data 8192 bytes / 16, index 32768 / 8, BLOB 8192 / 32).
  int32_t MaxTableDataBufferSize() const { return handle_->MaxDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const { return handle_->MaxDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const { return handle_->MaxIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableIndexBufferCount() const { return handle_->MaxIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t MaxTableBlobBufferSize() const { return handle_->MaxBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const { return handle_->MaxBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t value);

  // File-name extensions: a "." is put in front when the text lacks one; at
  // most 255 characters.
  enum class TExtension {
    Data, Index, Blob, DataBackup, IndexBackup, BlobBackup,
    DataUpgrade, IndexUpgrade, BlobUpgrade, DataTemp, IndexTemp, BlobTemp,
  };
  const std::string& TableExtension(TExtension which) const;
  void SetTableExtension(TExtension which, const std::string& value);

  bool CreateTempTablesInDatabase() const { return handle_->TempTablesInDataDirectory; }
  void SetCreateTempTablesInDatabase(bool value);
  // A value above 100 is ignored.
  uint8_t TableFilterIndexThreshhold() const { return handle_->FilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t value);

  uint16_t TableReadLockWaitTime() const { return handle_->ReadLockWaitTime; }
  void SetTableReadLockWaitTime(uint16_t value);
  uint16_t TableReadLockRetryCount() const { return handle_->ReadLockRetries; }
  void SetTableReadLockRetryCount(uint16_t value);
  uint16_t TableWriteLockWaitTime() const { return handle_->WriteLockWaitTime; }
  void SetTableWriteLockWaitTime(uint16_t value);
  uint16_t TableWriteLockRetryCount() const { return handle_->WriteLockRetries; }
  void SetTableWriteLockRetryCount(uint16_t value);
  uint16_t TableTransLockWaitTime() const { return handle_->TransLockWaitTime; }
  void SetTableTransLockWaitTime(uint16_t value);
  uint16_t TableTransLockRetryCount() const { return handle_->TransLockRetries; }
  void SetTableTransLockRetryCount(uint16_t value);
  // 0 is ignored.
  uint16_t TableMaxReadLockCount() const { return handle_->MaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t value);

 private:
  void CheckInactive() const;
  template <typename T>
  void Assign(T& setting, T value);
  std::string& ExtensionSetting(TExtension which) const;

  std::unique_ptr<TDataEngine> handle_;
  std::string engine_signature_ = "KORMEL_SIG";
  std::string lock_file_name_ = "kormel.lck";
};

// The process's engine component; nullptr before it is made and after it is
// freed. GetDataEngine() answers its Handle().
TKORMELEngine* GetEngineComponent();

}  // namespace kormel
