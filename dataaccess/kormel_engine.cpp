/*
 * Runs the one engine component of the process: it claims a global slot, creates the engine object
 * and passes settings, value texts and word splitting on to it. Sessions enter and leave a list
 * guarded by a mutex, and activation and shut-down work through that list. Code that closes or
 * frees a session must not hold the mutex, because the session's destructor comes back through
 * RemoveSession, which locks it. Most settings live in the engine object itself and can change
 * only while it is inactive.
 */
#include "dataaccess/kormel_engine.h"

#include <algorithm>
#include <atomic>

#include "classlib/component.h"
#include "classlib/exceptions.h"
#include "dataaccess/kormel_functions.h"
#include "dataaccess/kormel_session.h"
#include "engine/core/data_table.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

std::atomic<TKORMELEngine*> g_engine_component{nullptr};

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";

}  // namespace

TKORMELEngine* GetEngineComponent() { return g_engine_component.load(std::memory_order_acquire); }

TKORMELEngine& EngineComponent() {
  TKORMELEngine* engine = GetEngineComponent();
  if (engine == nullptr) throw classlib::EDatabaseError("No engine component exists");
  return *engine;
}

TKORMELEngine::TKORMELEngine() {
  TKORMELEngine* expected = nullptr;
  // The compare-exchange lets exactly one of several concurrent constructors claim the slot; the
  // others throw before they have created anything.
  if (!g_engine_component.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    throw classlib::EDatabaseError("An engine component already exists");
  // A destructor does not run for an object whose constructor throws, so this guard empties the
  // slot when the engine object cannot be made. Otherwise every later attempt would be refused.
  TScopeGuard unregister([&] { g_engine_component.store(nullptr, std::memory_order_release); });
  handle_ = std::make_unique<TDataEngine>();
  unregister.Dismiss();
  handle_->SetSignature(engine_signature_);
  handle_->LockFileName = lock_file_name_;
  handle_->PopulateLocales();
  RegisterRecordBridges();
  functions_ = std::make_unique<TKORMELFunctions>(this);
  RegisterGetFunctionsHook(*this);
}

TKORMELEngine::~TKORMELEngine() {
  std::exception_ptr ignored;
  // A destructor cannot raise: the engine object is freed below whatever a
  // session's close reported.
  AttemptStep(ignored, [&] { SetActive(false); });
  // The sessions without owner are this component's; the others belong to
  // their owners and only leave the list when those free them.
  for (;;) {
    // One session is picked under the lock and deleted after the lock is released, since
    // RemoveSession takes the same non-recursive mutex. The search then starts again because the
    // deletion has changed the list.
    TKORMELSession* owned = nullptr;
    {
      std::lock_guard<std::mutex> guard(session_section_);
      for (auto it = sessions_.rbegin(); it != sessions_.rend() && owned == nullptr; ++it)
        if ((*it)->Owner() == nullptr) owned = *it;
    }
    if (owned == nullptr) break;
    if (owned == default_session_) default_session_ = nullptr;
    delete owned;  // leaves the list through RemoveSession
  }
  // The engine object goes while the component is still registered, so no second component can be
  // made until the first one's engine object is gone.
  handle_.reset();
  g_engine_component.store(nullptr, std::memory_order_release);
}

void TKORMELEngine::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    // The handler runs while the engine is still inactive, so it may change guarded settings. A
    // lock file name set there is the one Initialize receives on the next line.
    if (OnStartup) OnStartup(this);
    handle_->Initialize(lock_file_name_);
    return;
  }
  // Newest first; a session that closes may free others (the wrapper
  // sessions of its engine session), so the list is read afresh each time.
  for (;;) {
    // The lock covers only the search. An exception from Close leaves SetActive before Reset, so
    // the engine then stays initialised.
    TKORMELSession* next = nullptr;
    {
      std::lock_guard<std::mutex> guard(session_section_);
      for (auto it = sessions_.rbegin(); it != sessions_.rend() && next == nullptr; ++it)
        if ((*it)->Active()) next = *it;
    }
    if (next == nullptr) break;
    next->Close();
  }
  // Engine sessions started without a component go too: their folders and
  // tables still use the file objects that Reset frees.
  handle_->CloseDataSessions();
  handle_->Reset();
  if (OnShutdown) OnShutdown(this);
}

// ---- Session list ----

TKORMELSession* TKORMELEngine::FindSession(const std::string& SessionName) {
  // An empty name never searches the list, so without a default session the answer is nullptr. The
  // lock ends with the return, so the caller must know that the session it gets stays alive while
  // it is used.
  if (SessionName.empty()) return default_session_;
  std::lock_guard<std::mutex> guard(session_section_);
  for (TKORMELSession* session : sessions_)
    if (CompareNamesText(session->SessionName(), SessionName) == 0) return session;
  return nullptr;
}

TKORMELSession* TKORMELEngine::GetSessionByName(const std::string& SessionName) {
  TKORMELSession* session = FindSession(SessionName);
  if (session == nullptr) classlib::DatabaseErrorFmt("Session name '%s' is not valid", SessionName);
  return session;
}

void TKORMELEngine::GetSessionNames(classlib::TStringList& List) {
  std::lock_guard<std::mutex> guard(session_section_);
  List.Clear();
  for (TKORMELSession* session : sessions_) List.Add(session->SessionName());
}

TKORMELSession* TKORMELEngine::OpenSession(const std::string& SessionName) {
  TKORMELSession* session = FindSession(SessionName);
  if (session == nullptr) {
    // A null owner makes the session the component's own. Until it has its name the smart pointer
    // holds it, so a failure in SetSessionName frees it and takes it off the list again.
    auto made = std::make_unique<TKORMELSession>(nullptr);
    made->SetSessionName(SessionName);
    session = made.release();  // listed, so this component frees it
  }
  // When Open throws, a session just made stays in the list and is freed with the component.
  session->Open();
  return session;
}

int TKORMELEngine::SessionCount() {
  std::lock_guard<std::mutex> guard(session_section_);
  return static_cast<int>(sessions_.size());
}

TKORMELSession* TKORMELEngine::Sessions(int Index) {
  std::lock_guard<std::mutex> guard(session_section_);
  // An index outside the list raises std::out_of_range; a negative one becomes a huge unsigned
  // value and ends the same way.
  return sessions_.at(static_cast<size_t>(Index));
}

void TKORMELEngine::AddSession(TKORMELSession* Session) {
  std::lock_guard<std::mutex> guard(session_section_);
  sessions_.push_back(Session);
}

void TKORMELEngine::RemoveSession(TKORMELSession* Session) {
  std::lock_guard<std::mutex> guard(session_section_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), Session), sessions_.end());
  // Without this an empty name would still lead FindSession to the freed session.
  if (Session == default_session_) default_session_ = nullptr;
}

int TKORMELEngine::TakeSessionNumber() {
  std::lock_guard<std::mutex> guard(session_section_);
  auto free = std::find(session_numbers_.begin(), session_numbers_.end(), false);
  // With numbers 0 and 2 in use, the search stops at 1 and returns it; the next call finds no gap,
  // appends an entry and returns 3. The iterator is taken from insert because growing the vector
  // may invalidate the old one.
  if (free == session_numbers_.end()) free = session_numbers_.insert(free, false);
  *free = true;
  return static_cast<int>(free - session_numbers_.begin());
}

void TKORMELEngine::ReleaseSessionNumber(int Number) {
  std::lock_guard<std::mutex> guard(session_section_);
  // Numbers that were never handed out are ignored. The vector does not shrink, so the other
  // numbers keep their positions.
  if (Number >= 0 && static_cast<size_t>(Number) < session_numbers_.size())
    session_numbers_[static_cast<size_t>(Number)] = false;
}

// ---- Value texts ----

std::string TKORMELEngine::QuotedSQLStr(const std::string& Value) { return QuoteSQLString(Value); }
std::string TKORMELEngine::DateToAnsiStr(TDateTime Value) { return DateToCanonicalText(Value); }
// The canonical writer takes the flag before the value, the reverse of the order here.
std::string TKORMELEngine::TimeToAnsiStr(TDateTime Value, bool MilitaryTime) {
  return TimeToCanonicalText(MilitaryTime, Value);
}
std::string TKORMELEngine::DateTimeToAnsiStr(TDateTime Value, bool MilitaryTime) {
  return TimestampToCanonicalText(MilitaryTime, Value);
}
TDateTime TKORMELEngine::AnsiStrToDate(const std::string& Value) {
  return CanonicalTextToDate(Value);
}
TDateTime TKORMELEngine::AnsiStrToTime(const std::string& Value) {
  return CanonicalTextToTime(Value);
}
TDateTime TKORMELEngine::AnsiStrToDateTime(const std::string& Value) {
  return CanonicalTextToTimestamp(Value);
}
std::string TKORMELEngine::BooleanToAnsiStr(bool Value) { return BooleanToText(Value); }
bool TKORMELEngine::AnsiStrToBoolean(const std::string& Value) { return TextToBoolean(Value); }
std::string TKORMELEngine::FloatToAnsiStr(long double Value) { return FloatToCanonicalText(Value); }
long double TKORMELEngine::AnsiStrToFloat(const std::string& Value) {
  return CanonicalTextToFloat(Value);
}
std::string TKORMELEngine::CurrToAnsiStr(int64_t Value) { return CurrencyToCanonicalText(Value); }
int64_t TKORMELEngine::AnsiStrToCurr(const std::string& Value) {
  return CanonicalTextToCurrency(Value);
}

// ---- Full text ----

namespace {

TCharSet CharSetOf(const std::string& text) {
  TCharSet set;
  // The unsigned type matters: as a signed char the byte 0xE9 would be -23 instead of 233 and
  // address no member of the set.
  for (unsigned char c : text) set.set(c);
  return set;
}

// Repeats and order are lost on the way through a set: "bab" comes back as "ab". Code 0 is left
// out, so a zero byte in a set never reaches the text.
std::string TextOfCharSet(const TCharSet& set) {
  std::string text;
  for (int code = 1; code <= 255; ++code)
    if (set.test(static_cast<size_t>(code))) text.push_back(static_cast<char>(code));
  return text;
}

}  // namespace

void TKORMELEngine::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                  const std::string& WordBuffer, TKORMELStringList& WordList,
                                  const std::string& SpaceChars, const std::string& IncludeChars,
                                  bool Occurrences, bool PartialWords) {
  handle_->BuildWordList(TableName, FieldName, WordBuffer, WordList, CharSetOf(SpaceChars),
                         CharSetOf(IncludeChars), Occurrences, PartialWords);
}

void TKORMELEngine::GetDefaultTextIndexParams(classlib::TStringList& StopWordsList,
                                              std::string& TextSpaceChars,
                                              std::string& TextIncludeChars) {
  TCharSet space, include;
  TDataEngine::GetDefaultTextIndexParams(StopWordsList, space, include);
  TextSpaceChars = TextOfCharSet(space);
  TextIncludeChars = TextOfCharSet(include);
}

void TKORMELEngine::CheckInactive() const {
  if (Active()) throw classlib::EDatabaseError(kEngineActive);
}

// The setting is a reference into the engine object, so storing the value also passes it on.
// Equality is tested first, so assigning the current value is accepted even while the engine is
// active.
template <typename T>
void TKORMELEngine::Assign(T& setting, T value) {
  if (setting == value) return;
  CheckInactive();
  setting = value;
}

void TKORMELEngine::SetEngineSignature(const std::string& value) {
  if (value == engine_signature_) return;
  CheckInactive();
  // The engine object goes first: if it refuses the text, the copy kept here is unchanged and both
  // still agree.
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
  // The minimum is applied before the comparison. With 8192 already set, a request for 100 counts
  // as no change and raises nothing, even while active.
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

// Reading and writing share this one mapping. The method can be const and still return a
// changeable string because the constness of the component does not extend to the object its
// pointer refers to.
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
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return e.DataExtension;
}

const std::string& TKORMELEngine::TableExtension(TExtension which) const {
  return ExtensionSetting(which);
}

void TKORMELEngine::SetTableExtension(TExtension which, const std::string& value) {
  std::string extension = value;
  // "dat" becomes ".dat" and an empty text becomes ".". The length is checked afterwards, so 255
  // characters without a leading dot make 256 and are refused.
  if (extension.empty() || extension[0] != '.') extension.insert(0, 1, '.');
  if (extension.size() > 255)
    throw classlib::EDatabaseError("The file-name extension is longer than 255 characters");
  Assign(ExtensionSetting(which), extension);
}

void TKORMELEngine::SetCreateTempTablesInDatabase(bool value) {
  Assign(handle_->TempTablesInDataDirectory, value);
}

void TKORMELEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  // Returns before the activity check, so a value out of range raises nothing even while the
  // engine is active.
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

// ---- Start-up and shut-down ----

namespace {
std::unique_ptr<TKORMELEngine> g_started_engine;
}  // namespace

void DataAccessStartup() {
  // Folders opened through the components keep their tables in the shared
  // open table; without it no folder could open one.
  TDataTable::Install();
  // The engine component comes first because a session lists itself there when constructed. If a
  // later step throws, the locals are destroyed in reverse order, the session before the engine
  // that lists it.
  auto engine = std::make_unique<TKORMELEngine>();
  auto session = std::make_unique<TKORMELSession>(nullptr);
  session->SetSessionName("Default");
  engine->SetDefaultSession(session.release());  // listed: the engine frees it
  // Filled only once everything has succeeded; a refused second start-up throws earlier and leaves
  // the running engine in place.
  g_started_engine = std::move(engine);
}

// Does nothing when no engine was started, so a repeated call is harmless.
void DataAccessShutdown() { g_started_engine.reset(); }

}  // namespace kormel
