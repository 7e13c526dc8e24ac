// TKORMELEngine: the process's engine component. It owns the engine object
// (its Handle) and the list of session components, passes each of its
// settings on to the engine object, initialises it when it becomes active
// and resets it when it becomes inactive. While the engine is active every
// guarded setting is refused. Beside that: the engine's canonical value
// texts, the full-text word splitter, locale pass-throughs and the events
// behind the engine's cipher, compression and text-index hooks.
//
// Process life: DataAccessStartup makes the engine component and the session
// component "Default" (nothing opens); DataAccessShutdown frees both, the
// engine deactivating first. The first session that opens activates the
// engine.
//
// Session list: every session component is listed from construction to
// destruction, in creation order, under the component's own mutex. Sessions
// without an owner component belong to the engine component and are freed
// with it, newest first. Wrapper sessions attached to an engine session are
// freed by that engine session and leave the list then, also while the
// engine deactivates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/dataset/data_set.h"
#include "engine/core/data_engine.h"
#include "engine/lib/date_time.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {

class TKORMELSession;
class TKORMELDatabase;
class TKORMELRecord;
class TKORMELFunctions;
class TKORMELParams;

// The word list BuildWordList fills.
class TKORMELStringList : public TLocaleStringList {
 public:
  bool FindUsingPartials(const std::string& s, int& index) const override {
    return TLocaleStringList::FindUsingPartials(s, index);
  }
  bool FindPartial(const std::string& s, int& index, int32_t partial_length) const override {
    return TLocaleStringList::FindPartial(s, index, partial_length);
  }
};

class TKORMELEngine {
 public:
  using TNotifyEvent = std::function<void(TKORMELEngine* Sender)>;
  using TCryptoInitEvent = std::function<void(TKORMELEngine* Sender, const void* Key,
                                              uint32_t KeyLen, std::vector<uint8_t>& OutData)>;
  using TBlockEvent = std::function<void(TKORMELEngine* Sender, void* Data, uint8_t* BlockBuffer)>;
  using TCryptoResetEvent = std::function<void(TKORMELEngine* Sender, void* Data)>;
  using TCompressEvent =
      std::function<void(TKORMELEngine* Sender, const void* InBuffer, uint32_t InBytes,
                         uint8_t Level, std::vector<uint8_t>& OutBuffer)>;
  using TDecompressEvent = std::function<void(TKORMELEngine* Sender, const void* InBuffer,
                                              uint32_t InBytes, std::vector<uint8_t>& OutBuffer)>;
  using TTextIndexFilterEvent =
      std::function<void(TKORMELEngine* Sender, const std::string& TableName,
                         const std::string& FieldName, std::string& TextToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TKORMELEngine* Sender, const std::string& TableName,
                         const std::string& FieldName, const std::string& TextIndexToken,
                         bool& Include)>;

  // Creates the engine object with the component's defaults (equal to the
  // engine's) and registers the component as the process's one
  // (EDatabaseError "An engine component already exists" for a second).
  TKORMELEngine();
  // Deactivates, frees the sessions it owns (newest first), then the engine
  // object last.
  ~TKORMELEngine();
  TKORMELEngine(const TKORMELEngine&) = delete;
  TKORMELEngine& operator=(const TKORMELEngine&) = delete;

  TDataEngine* Handle() const { return handle_.get(); }
  const char* EngineVersion() const { return kEngineVersionText; }

  bool Active() const { return handle_->Initialized; }
  // True: OnStartup, then the engine object's Initialize with
  // LockFileName(); a failure in either leaves the engine inactive.
  // False: every session component deactivates, newest first; then the
  // engine object's Reset; then OnShutdown.
  void SetActive(bool active);
  TNotifyEvent OnStartup, OnShutdown;

  // Kept here only, read by the datasets; changes at any time.
  bool FilterRecordCounts = true;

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

  // ---- Session list (kormel_engine.cpp) ----
  // The default session for an empty name, else the first session whose
  // SessionName equals the name by the engine's name rule; else nullptr.
  TKORMELSession* FindSession(const std::string& SessionName);
  // As FindSession; EDatabaseError "Session name '%s' is not valid" when
  // nothing is found.
  TKORMELSession* GetSessionByName(const std::string& SessionName);
  // Clears the list and adds every SessionName in creation order.
  void GetSessionNames(classlib::TStringList& List);
  // FindSession's answer, or a new session without owner of that name;
  // opened.
  TKORMELSession* OpenSession(const std::string& SessionName);
  int SessionCount();
  // The session component at a position of the list (creation order).
  TKORMELSession* Sessions(int Index);
  // The session "Default" that DataAccessStartup made; nullptr without.
  TKORMELSession* DefaultSession() const { return default_session_; }
  void SetDefaultSession(TKORMELSession* Session) { default_session_ = Session; }
  // Called by the session component's constructor and destructor.
  void AddSession(TKORMELSession* Session);
  void RemoveSession(TKORMELSession* Session);
  // The lowest free session number, marked used; ReleaseSessionNumber
  // frees one (negative numbers are ignored).
  int TakeSessionNumber();
  void ReleaseSessionNumber(int Number);

  // ---- Value texts (kormel_engine.cpp) ----
  // The engine's canonical texts; a text that does not convert raises
  // EConvertError with the canonical reader's message.
  static std::string QuotedSQLStr(const std::string& Value);
  static std::string DateToAnsiStr(TDateTime Value);
  static std::string TimeToAnsiStr(TDateTime Value, bool MilitaryTime);
  static std::string DateTimeToAnsiStr(TDateTime Value, bool MilitaryTime);
  static TDateTime AnsiStrToDate(const std::string& Value);
  static TDateTime AnsiStrToTime(const std::string& Value);
  static TDateTime AnsiStrToDateTime(const std::string& Value);
  static std::string BooleanToAnsiStr(bool Value);
  static bool AnsiStrToBoolean(const std::string& Value);
  static std::string FloatToAnsiStr(long double Value);
  static long double AnsiStrToFloat(const std::string& Value);
  static std::string CurrToAnsiStr(int64_t Value);
  static int64_t AnsiStrToCurr(const std::string& Value);

  // ---- Full text (kormel_engine.cpp) ----
  // Every character of SpaceChars / IncludeChars is a member of its set.
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, TKORMELStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // The 22 default stop words added to the list; each default set as the
  // text of its members in code order (codes 1 to 255).
  static void GetDefaultTextIndexParams(classlib::TStringList& StopWordsList,
                                        std::string& TextSpaceChars,
                                        std::string& TextIncludeChars);

  // ---- Locales: the engine object's own ----
  bool IsValidLocale(uint32_t LocaleID) const { return handle_->IsValidLocale(LocaleID); }
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const {
    return handle_->IsValidLocaleConstant(LocaleConstant);
  }
  uint32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
    return handle_->ConvertLocaleConstantToID(LocaleConstant);
  }
  std::string ConvertIDToLocaleConstant(uint32_t LocaleID) const {
    return handle_->ConvertIDToLocaleConstant(LocaleID);
  }
  void GetLocaleNames(classlib::TStringList& List) const { handle_->GetLocaleNames(List); }

  // ---- Hook events (engine_events.cpp) ----
  // Assigning a handler registers the engine hook with this component as
  // client data; an empty one clears the hook, and the engine's built-in
  // behaviour applies again.
  const TCryptoInitEvent& OnCryptoInit() const { return on_crypto_init_; }
  void SetOnCryptoInit(TCryptoInitEvent Handler);
  const TBlockEvent& OnEncryptBlock() const { return on_encrypt_block_; }
  void SetOnEncryptBlock(TBlockEvent Handler);
  const TBlockEvent& OnDecryptBlock() const { return on_decrypt_block_; }
  void SetOnDecryptBlock(TBlockEvent Handler);
  const TCryptoResetEvent& OnCryptoReset() const { return on_crypto_reset_; }
  void SetOnCryptoReset(TCryptoResetEvent Handler);
  const TCompressEvent& OnCompress() const { return on_compress_; }
  void SetOnCompress(TCompressEvent Handler);
  const TDecompressEvent& OnDecompress() const { return on_decompress_; }
  void SetOnDecompress(TDecompressEvent Handler);
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return on_text_index_filter_; }
  void SetOnTextIndexFilter(TTextIndexFilterEvent Handler);
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const {
    return on_text_index_token_filter_;
  }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Handler);

  // ---- Trigger and record error events (engine_bridges.cpp) ----
  // The engine's trigger and error callbacks are this component's bridges
  // from construction on; without handlers they return at once. Handlers get
  // wrappers of the engine session, the folder and the record (kept by those
  // engine objects); the record reads the table's own fields. What a
  // before-trigger writes into the record is what the engine writes; the
  // edit lasts until the matching after-trigger. A trigger handler's
  // exception that is no engine error becomes 11314 naming the table.
  // OnXxxError answers daFail (raise), daAbort (end silently) or daRetry.
  using TTriggerEvent =
      std::function<void(TKORMELEngine* Sender, TKORMELSession* TriggerSession,
                         TKORMELDatabase* TriggerDatabase, const std::string& TableName,
                         TKORMELRecord* CurrentRecord)>;
  using TRecordErrorEvent = std::function<void(
      TKORMELEngine* Sender, TKORMELSession* ErrorSession, TKORMELDatabase* ErrorDatabase,
      const std::string& TableName, TKORMELRecord* CurrentRecord, const std::exception& E,
      classlib::TDataAction& Action)>;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger,
      AfterUpdateTrigger, BeforeDeleteTrigger, AfterDeleteTrigger;
  TRecordErrorEvent OnInsertError, OnUpdateError, OnDeleteError;

  // ---- Custom functions (kormel_functions.cpp) ----
  // The declarations the engine reads when it activates.
  TKORMELFunctions& Functions() { return *functions_; }
  void SetFunctions(const TKORMELFunctions& Value);
  // Called for each custom-function call with the upper-case name and the
  // arguments; Result starts unassigned (NULL). The engine's call hook is
  // registered while a handler is assigned; without one a call is NULL.
  using TCustomFunctionEvent =
      std::function<void(TKORMELEngine* Sender, const std::string& FunctionName,
                         TKORMELParams& FunctionParams, classlib::TVariant& Result)>;
  const TCustomFunctionEvent& OnCustomFunction() const { return on_custom_function_; }
  void SetOnCustomFunction(TCustomFunctionEvent Handler);

 private:
  void RegisterRecordBridges();

  void CheckInactive() const;
  template <typename T>
  void Assign(T& setting, T value);
  std::string& ExtensionSetting(TExtension which) const;

  std::unique_ptr<TDataEngine> handle_;
  std::string engine_signature_ = "KORMEL_SIG";
  std::string lock_file_name_ = "kormel.lck";

  std::mutex session_section_;  // guards sessions_ and session_numbers_
  std::vector<TKORMELSession*> sessions_;
  std::vector<bool> session_numbers_;
  TKORMELSession* default_session_ = nullptr;

  TCryptoInitEvent on_crypto_init_;
  TBlockEvent on_encrypt_block_;
  TBlockEvent on_decrypt_block_;
  TCryptoResetEvent on_crypto_reset_;
  TCompressEvent on_compress_;
  TDecompressEvent on_decompress_;
  TTextIndexFilterEvent on_text_index_filter_;
  TTextIndexTokenFilterEvent on_text_index_token_filter_;
  std::unique_ptr<TKORMELFunctions> functions_;
  TCustomFunctionEvent on_custom_function_;
};

// The process's engine component; nullptr before it is made and after it is
// freed. GetDataEngine() answers its Handle().
TKORMELEngine* GetEngineComponent();
// The same; EDatabaseError "No engine component exists" when there is none.
TKORMELEngine& EngineComponent();

// The component unit's start-up and shut-down: every folder of the process
// keeps its open tables as TDataTable; the engine component and the session
// "Default", both without owner; nothing opens. Shut-down frees
// both (the engine deactivating first); GetEngineComponent() then answers
// nullptr. A second start-up raises "An engine component already exists".
void DataAccessStartup();
void DataAccessShutdown();

}  // namespace kormel
