/*
 * Sets up the one engine object a process may have and owns its sections, file registry,
 * signature, lock-byte layout, random generator and sessions. The constructor claims a global
 * pointer, through which the error handler later finds the engine; Initialize then computes the
 * size limits and lock positions, so LargeFileSupport must be set before it runs. The session list
 * is guarded by a section, but sessions are destroyed outside it. Teardown closes the sessions
 * first, then empties and frees the registry, then frees the sections.
 */
#include "engine/core/data_engine.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "classlib/exceptions.h"
#include "engine/core/data_session.h"

namespace kormel {

namespace {

std::atomic<TDataEngine*> g_data_engine{nullptr};

constexpr const char* kDefaultSignature = "KORMEL_SIG";

// Lock-byte layout.
constexpr int64_t kSmallFileLockByte = 4294967295LL;         // 2^32 - 1
// This is the largest signed 64-bit value, so the other positions are found by subtracting from
// it; adding to it would overflow.
constexpr int64_t kLargeFileLockByte = 9223372036854775807LL;  // 2^63 - 1
constexpr int64_t kFileLockRange = 65535;
constexpr int64_t kTransLockRange = 8192;
constexpr int64_t kReadLockRange = 65535;
constexpr int64_t kWriteLockRange = 65535;
constexpr int64_t kSemaphoreLockRange = 1024;

void EngineRaiseHandler(uint16_t code, const TErrorContext& context) {
  // Without an engine the handler returns and raises nothing.
  if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(code, context);
}

}  // namespace

TDataEngine* GetDataEngine() { return g_data_engine.load(std::memory_order_acquire); }

// A section needs both steps before use; the destructor undoes them in the opposite order.
TSection* TDataEngine::NewSection() {
  TSection* section = AllocSection();
  InitSection(section);
  return section;
}

TDataEngine::TDataEngine() {
  TDataEngine* expected = nullptr;
  // The exchange succeeds only while the pointer is null, so of two constructors running at once
  // one throws before it has allocated a section. No destructor runs for an object whose
  // constructor threw, so the first engine's pointer stays in place.
  if (!g_data_engine.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    throw std::logic_error("the process already has an engine object");
  locale_section_ = NewSection();
  error_section_ = NewSection();
  physical_file_section_ = NewSection();
  memory_file_section_ = NewSection();
  session_section_ = NewSection();
  file_registry_ = std::make_unique<TFileRegistry>(physical_file_section_, memory_file_section_);
  // Compressed copy streams go through the engine's compression hooks.
  file_registry_->SetCopyCompression(&CopyCompression());
  SetSignature(kDefaultSignature);
  // ListFiles must never show the lock file of a folder.
  RegisterHiddenFileName(LockFileName);
  SetRaiseErrorHandler(&EngineRaiseHandler);
}

TDataEngine::~TDataEngine() {
  // Sessions go before the file objects: their folders still hold lock files
  // and tables in the registry that Reset empties.
  CloseDataSessions();
  Reset();
  // The registry was built on two of the sections freed below, so it has to go before them.
  file_registry_.reset();
  SetRaiseErrorHandler(nullptr);
  for (TSection** section : {&session_section_, &physical_file_section_, &memory_file_section_,
                             &error_section_, &locale_section_}) {
    DoneSection(*section);
    FreeSection(*section);
  }
  g_data_engine.store(nullptr, std::memory_order_release);
}

void TDataEngine::SetSignature(const std::string& signature) {
  if (signature.size() > 255)
    throw classlib::EDatabaseError("The engine signature is longer than 255 characters");
  signature_ = signature;
  // Files are compared by digest and not by text, so the two must change together.
  signature_digest_ = MD5DigestOfString(signature_);
}

bool TDataEngine::AcceptsFileSignature(const TMD5Digest& fileSignature) const {
  // Files marked with the default signature stay acceptable after another one has been set.
  return SameMD5Digest(fileSignature, signature_digest_) ||
         SameMD5Digest(fileSignature, MD5DigestOfString(kDefaultSignature));
}

void TDataEngine::Initialize(const std::string& lockFileName) {
  // A lock-file name is a plain name inside each database folder.
  if (lockFileName.empty() || lockFileName.size() > 255 ||
      lockFileName.find_first_of("/\\") != std::string::npos)
    throw classlib::EDatabaseError("Invalid lock file name '" + lockFileName + "'");
  {
    std::lock_guard<std::mutex> guard(random_mutex_);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process ID makes it likely that processes starting at the same clock reading get
    // different seeds. The cast keeps the low bits that the generator can take.
    random_.seed(static_cast<std::mt19937::result_type>(now ^ (static_cast<int64_t>(getpid()) << 20)));
  }
  IsWindows95 = GetOSVersion() == 4.0 && GetOSPlatform() == 1;
  LockFileName = lockFileName;
  // The constructor hid the default name; the one chosen here must be hidden from file lists too.
  RegisterHiddenFileName(LockFileName);

  if (LargeFileSupport) {
    MaximumFileSize = 128000000000LL;
    MaximumNumRecords = 1000000000;
    FileLockByte = kLargeFileLockByte;
  } else {
    MaximumFileSize = 4000000000LL;
    MaximumNumRecords = 200000000;
    FileLockByte = kSmallFileLockByte;
  }
  RecordLockByte = FileLockByte;

  FileLockRange = kFileLockRange;
  TransLockRange = kTransLockRange;
  ReadLockRange = kReadLockRange;
  WriteLockRange = kWriteLockRange;
  TransWriteLockRange = kTransLockRange * kWriteLockRange;
  RecordLockRange = MaximumNumRecords;

  // Positions count down from the top. Without large files, transaction locks are at 4294967295 -
  // 65535 = 4294901760, and read and write locks share 4294901760 - 8192 = 4294893568.
  TransLockByte = FileLockByte - FileLockRange;
  ReadLockByte = TransLockByte - TransLockRange;
  WriteLockByte = ReadLockByte;
  // The semaphores lie below the record range. Without large files that is 4294967295 - 200000000
  // = 4094967295, still above the maximum file size of 4000000000.
  SemaphoreLockByte = RecordLockByte - RecordLockRange;
  SemaphoreLockRange = kSemaphoreLockRange;

  LoadCustomFunctions();

  Initialized = true;
}

void TDataEngine::Reset() {
  // Frees, in this order: the custom function definitions, every registered
  // physical file object (last first, under the physical-file-list section)
  // and every memory file object (under the memory-file-list section), as
  // their owners add them.
  ClearCustomFunctions();
  file_registry_->Reset();
  Initialized = false;
}

TDataSession* TDataEngine::StartDataSession() {
  // The session is built before the section is entered. The engine keeps ownership, so callers
  // hand the pointer to CloseDataSession and don't delete it.
  auto session = std::make_unique<TDataSession>(this);
  TSectionLock guard(session_section_);
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

void TDataEngine::CloseDataSession(TDataSession* Value) {
  std::unique_ptr<TDataSession> session;
  {
    TSectionLock guard(session_section_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      // A pointer that isn't in the list matches nothing, and the call then has no effect.
      if (it->get() != Value) continue;
      session = std::move(*it);
      sessions_.erase(it);
      break;
    }
  }
  // Freed outside the section: closing its folders takes other sections.
  session.reset();
}

void TDataEngine::CloseDataSessions() {
  // Each pass takes the newest session and looks at the list afresh, because the section is
  // released while a session is destroyed.
  for (;;) {
    std::unique_ptr<TDataSession> session;
    {
      TSectionLock guard(session_section_);
      if (sessions_.empty()) return;
      session = std::move(sessions_.back());
      sessions_.pop_back();
    }
    // Freed outside the section, as in CloseDataSession.
    session.reset();
  }
}

bool TDataEngine::GetSessionInsideEngine(TDataSession* session) {
  return session != nullptr && session->InsideEngine();
}

void TDataEngine::SetSessionInsideEngine(TDataSession* session, bool value) {
  if (session != nullptr) session->SetInsideEngine(value);
}

int32_t TDataEngine::DataSessionCount() {
  TSectionLock guard(session_section_);
  return static_cast<int32_t>(sessions_.size());
}

bool TDataEngine::ValidVersion(uint8_t version) { return version <= kTableFormatVersion; }

std::string TDataEngine::VersionToStr(uint8_t version) {
  // The version is the index, so 3 gives "1.08". The array needs an entry for each number up to
  // kTableFormatVersion, since ValidVersion lets them all through.
  static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return ValidVersion(version) ? kTexts[version] : "";
}

int32_t TDataEngine::RandomNumber(int32_t range) {
  // The distribution needs an upper bound no lower than 0, so a range of 0 or less is answered
  // with 0. A range of 6 gives 0 to 5.
  if (range <= 0) return 0;
  // Drawing a number changes the generator's state, so threads take turns here and with the
  // seeding in Initialize.
  std::lock_guard<std::mutex> guard(random_mutex_);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(random_);
}

}  // namespace kormel
