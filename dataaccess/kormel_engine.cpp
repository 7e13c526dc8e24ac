#include "dataaccess/kormel_engine.h"

#include <algorithm>
#include <atomic>

#include "classlib/exceptions.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

namespace {

std::atomic<TKORMELEngine*> g_engine_component{nullptr};

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";

}  // namespace

TKORMELEngine* GetEngineComponent() { return g_engine_component.load(std::memory_order_acquire); }

TKORMELEngine::TKORMELEngine() {
  TKORMELEngine* expected = nullptr;
  if (!g_engine_component.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    throw classlib::EDatabaseError("An engine component already exists");
  TScopeGuard unregister([&] { g_engine_component.store(nullptr, std::memory_order_release); });
  handle_ = std::make_unique<TDataEngine>();
  unregister.Dismiss();
  handle_->SetSignature(engine_signature_);
  handle_->LockFileName = lock_file_name_;
  handle_->PopulateLocales();
}

TKORMELEngine::~TKORMELEngine() {
  SetActive(false);
  handle_.reset();
  g_engine_component.store(nullptr, std::memory_order_release);
}

void TKORMELEngine::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    handle_->Initialize(lock_file_name_);
  } else {
    // The sessions go first: their folders and tables still use the file
    // objects that Reset frees.
    handle_->CloseDataSessions();
    handle_->Reset();
  }
}

void TKORMELEngine::CheckInactive() const {
  if (Active()) throw classlib::EDatabaseError(kEngineActive);
}

template <typename T>
void TKORMELEngine::Assign(T& setting, T value) {
  if (setting == value) return;
  CheckInactive();
  setting = value;
}

void TKORMELEngine::SetEngineSignature(const std::string& value) {
  if (value == engine_signature_) return;
  CheckInactive();
  handle_->SetSignature(value);  // refuses a text over 255 characters
  engine_signature_ = value;
}

void TKORMELEngine::SetLargeFileSupport(bool value) { Assign(handle_->LargeFileSupport, value); }

void TKORMELEngine::SetLockFileName(const std::string& value) {
  if (value == lock_file_name_) return;
  CheckInactive();
  lock_file_name_ = value;
}

void TKORMELEngine::SetMaxTableDataBufferSize(int32_t value) {
  Assign(handle_->MaxDataBufferSize, std::max(value, 8192));
}
void TKORMELEngine::SetMaxTableDataBufferCount(int32_t value) {
  Assign(handle_->MaxDataBufferCount, std::max(value, 16));
}
void TKORMELEngine::SetMaxTableIndexBufferSize(int32_t value) {
  Assign(handle_->MaxIndexBufferSize, std::max(value, 32768));
}
void TKORMELEngine::SetMaxTableIndexBufferCount(int32_t value) {
  Assign(handle_->MaxIndexBufferCount, std::max(value, 8));
}
void TKORMELEngine::SetMaxTableBlobBufferSize(int32_t value) {
  Assign(handle_->MaxBlobBufferSize, std::max(value, 8192));
}
void TKORMELEngine::SetMaxTableBlobBufferCount(int32_t value) {
  Assign(handle_->MaxBlobBufferCount, std::max(value, 32));
}

std::string& TKORMELEngine::ExtensionSetting(TExtension which) const {
  TDataEngine& e = *handle_;
  switch (which) {
    case TExtension::Data: return e.DataExtension;
    case TExtension::Index: return e.IndexExtension;
    case TExtension::Blob: return e.BlobExtension;
    case TExtension::DataBackup: return e.DataBackupExtension;
    case TExtension::IndexBackup: return e.IndexBackupExtension;
    case TExtension::BlobBackup: return e.BlobBackupExtension;
    case TExtension::DataUpgrade: return e.DataUpgradeExtension;
    case TExtension::IndexUpgrade: return e.IndexUpgradeExtension;
    case TExtension::BlobUpgrade: return e.BlobUpgradeExtension;
    case TExtension::DataTemp: return e.DataTempExtension;
    case TExtension::IndexTemp: return e.IndexTempExtension;
    case TExtension::BlobTemp: return e.BlobTempExtension;
  }
  return e.DataExtension;
}

const std::string& TKORMELEngine::TableExtension(TExtension which) const {
  return ExtensionSetting(which);
}

void TKORMELEngine::SetTableExtension(TExtension which, const std::string& value) {
  std::string extension = value;
  if (extension.empty() || extension[0] != '.') extension.insert(0, 1, '.');
  if (extension.size() > 255)
    throw classlib::EDatabaseError("The file-name extension is longer than 255 characters");
  Assign(ExtensionSetting(which), extension);
}

void TKORMELEngine::SetCreateTempTablesInDatabase(bool value) {
  Assign(handle_->TempTablesInDataDirectory, value);
}

void TKORMELEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  if (value > 100) return;
  Assign(handle_->FilterIndexThreshhold, value);
}

void TKORMELEngine::SetTableReadLockWaitTime(uint16_t value) { Assign(handle_->ReadLockWaitTime, value); }
void TKORMELEngine::SetTableReadLockRetryCount(uint16_t value) { Assign(handle_->ReadLockRetries, value); }
void TKORMELEngine::SetTableWriteLockWaitTime(uint16_t value) { Assign(handle_->WriteLockWaitTime, value); }
void TKORMELEngine::SetTableWriteLockRetryCount(uint16_t value) { Assign(handle_->WriteLockRetries, value); }
void TKORMELEngine::SetTableTransLockWaitTime(uint16_t value) { Assign(handle_->TransLockWaitTime, value); }
void TKORMELEngine::SetTableTransLockRetryCount(uint16_t value) { Assign(handle_->TransLockRetries, value); }

void TKORMELEngine::SetTableMaxReadLockCount(uint16_t value) {
  if (value == 0) return;
  Assign(handle_->MaxReadLockCount, value);
}

}  // namespace kormel
