/*
 * Keeps what one session holds: its passwords, the callbacks it asks for a password or a path, and
 * the database folders it has open. A password is turned into a cipher state once, and that state
 * is later used to test encrypted digests against it. Folders are shared by use count between
 * OpenDataDirectory and CloseDataDirectory; one on the private path may stay in the list at count
 * 0, ready to be opened again. Changing the private path therefore also clears out idle folders
 * that no longer qualify.
 */
#include "engine/core/data_session.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

constexpr size_t kMaxTextLength = 255;

// A folder path as the engine keeps it: "\" read as "/", trimmed, with a
// trailing delimiter; refused (not cut) over 255 characters.
std::string NormalizeDirectoryPath(const std::string& path) {
  std::string result = AddTrailingBackslash(path);
  if (result.size() > kMaxPathLength) {
    // No system call has failed at this point, so the error code is set by hand before the
    // engine's OSError runs.
    SetLastOSError(OS_ERROR_FILENAME_EXCED_RANGE);
    if (TDataEngine* engine = GetDataEngine()) engine->OSError();
    TErrorContext context;
    context.DatabaseName = result;
    RaiseEngineError(KORMEL_OSUNKNOWN, context);
  }
  return result;
}

std::string CurrentDirectoryPath() {
  return AddTrailingBackslash(GetCurrentDirectoryPath());
}

}  // namespace

// ---- Password cipher: the engine's cipher hooks ----

namespace {

// The password functions below need a living engine object, since its hooks do the work; without
// one they throw.
TDataEngine& CipherEngine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw std::logic_error("no engine object");
  return *engine;
}

}  // namespace

void PasswordCryptoInit(const void* Key, uint32_t KeyLength, std::vector<uint8_t>& State) {
  CipherEngine().CryptoInit(Key, KeyLength, State);
}

void PasswordDecrypt(uint8_t* State, uint8_t* Buffer, uint32_t BufferSize) {
  CipherEngine().Decrypt(State, Buffer, BufferSize);
}

void PasswordEncrypt(uint8_t* State, uint8_t* Buffer, uint32_t BufferSize) {
  CipherEngine().Encrypt(State, Buffer, BufferSize);
}

// ---- TDataPassword ----

void TDataPassword::Initialize(const std::string& Value) {
  // 255 bytes pass and 256 raise the error. The members are assigned only after the new state is
  // complete, so a failure up to then leaves the earlier password usable.
  if (Value.size() > kMaxTextLength) RaiseEngineError(KORMEL_INVALIDPASSWORD);
  auto state = std::make_shared<std::vector<uint8_t>>();
  const TMD5Digest digest = MD5DigestOfString(Value);
  uint8_t key[16];
  digest.ToBytes(key);
  PasswordCryptoInit(key, sizeof key, *state);
  Password = Value;
  Digest = digest;
  data_ = std::move(state);
  owns_data_ = true;
}

// Value is expected to be a password digest encrypted under that password's own key. Decrypting a
// local copy with this password's state gives back Digest only if the two passwords agree. Before
// Initialize there is no state, and the answer is false.
bool TDataPassword::CompareDigest(const TMD5Digest& Value) const {
  if (!data_) return false;
  uint8_t bytes[16];
  Value.ToBytes(bytes);
  PasswordDecrypt(data_->data(), bytes, sizeof bytes);
  return SameMD5Digest(TMD5Digest::FromBytes(bytes), Digest);
}

// Shares the cipher state instead of setting up the key again; the state lives until the last
// holder lets go. A later Initialize on either object makes a new state and leaves the other's
// alone.
void TDataPassword::Copy(const TDataPassword& Value) {
  Password = Value.Password;
  Digest = Value.Digest;
  data_ = Value.data_;
  owns_data_ = false;
}

// ---- TDataSession ----

TDataSession::TDataSession(TDataEngine* Owner)
    : DataEngine(Owner) {
  session_lock_ = AllocSection();
  InitSection(session_lock_);
}

TDataSession::~TDataSession() {
  // Folders first: their tables may still use the passwords' cipher states.
  while (!directories_.empty()) directories_.pop_back();
  passwords_.clear();
  password_stack_.clear();
  CallbackSessionObject.reset();
  // Undoes the constructor's two steps in reverse, after the folders and passwords are gone.
  DoneSection(session_lock_);
  FreeSection(session_lock_);
}

uint8_t TDataSession::ProgressPercent() const {
  // Zero is caught before the division. The division drops the fraction: a Progress of 3 gives 33,
  // and one above 100 gives 0.
  return Progress == 0 ? 100 : static_cast<uint8_t>(100 / Progress);
}

std::string TDataSession::PrivateDirectory() const {
  if (!private_directory_.empty()) return private_directory_;
  // The current folder is often not writable here; the temporary-files
  // folder always is meant to be.
  const std::string temp = GetTempDirectoryPath();
  return !temp.empty() ? temp : CurrentDirectoryPath();
}

void TDataSession::SetPrivateDirectory(const std::string& Value) {
  // A path that is too long raises an error before the assignment, so the old folder stays set and
  // no idle folder is freed. An empty value brings back the default.
  private_directory_ = Value.empty() ? std::string() : NormalizeDirectoryPath(Value);
  FreeIdleDirectories();
}

// ---- Passwords ----

void TDataSession::AddPassword(const std::string& Value) {
  if (Value.empty() || CheckForPassword(Value)) return;
  // A password deleted earlier still waits on the stack with its cipher state ready, so it is
  // moved back instead of being set up again.
  auto stacked = std::find_if(password_stack_.begin(), password_stack_.end(),
                              [&](const auto& p) { return p->ComparePassword(Value); });
  if (stacked != password_stack_.end()) {
    passwords_.push_back(std::move(*stacked));
    password_stack_.erase(stacked);
    return;
  }
  auto password = std::make_unique<TDataPassword>(this);
  // Runs before the password joins the list, so one that is too long leaves the list unchanged.
  password->Initialize(Value);
  passwords_.push_back(std::move(password));
}

// The object is moved to the stack, not destroyed, so a pointer that GetDataPassword gave out
// earlier stays valid. The lookups no longer find it, because they search only passwords_.
void TDataSession::DeletePassword(const std::string& Value) {
  auto it = std::find_if(passwords_.begin(), passwords_.end(),
                         [&](const auto& p) { return p->ComparePassword(Value); });
  if (it == passwords_.end()) return;
  password_stack_.push_back(std::move(*it));
  passwords_.erase(it);
}

void TDataSession::DeleteAllPasswords() {
  while (!passwords_.empty()) {
    password_stack_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::CheckForPassword(const std::string& Value) const {
  return GetDataPassword(Value) != nullptr;
}

TDataPassword* TDataSession::GetDataPassword(const std::string& Value) const {
  for (const auto& p : passwords_)
    if (p->ComparePassword(Value)) return p.get();
  return nullptr;
}

// Costs one decryption for each password tried, up to the first that fits. The session keeps
// ownership of the result.
TDataPassword* TDataSession::GetDataPasswordForDigest(const TMD5Digest& Value) const {
  for (const auto& p : passwords_)
    if (p->CompareDigest(Value)) return p.get();
  return nullptr;
}

void TDataSession::SetPasswordCallback(intptr_t ClientData, pPasswordCallback Callback) {
  password_client_data_ = ClientData;
  password_callback_ = Callback;
}

void TDataSession::SetGetPathCallback(intptr_t ClientData, pGetPathCallback Callback) {
  get_path_client_data_ = ClientData;
  get_path_callback_ = Callback;
}

void TDataSession::DoGetPath(const std::string& DatabaseName, std::string& Path) {
  // Without a callback, Path keeps whatever the caller put in it.
  if (get_path_callback_ != nullptr) get_path_callback_(get_path_client_data_, DatabaseName, Path);
}

bool TDataSession::AskForPassword() {
  if (password_callback_ == nullptr) return false;
  return password_callback_(password_client_data_);
}

// There is room for one saved pair only, so a second save before the restore would lose the first.
void TDataSession::SavePasswordCallbackData() {
  save_password_client_data_ = password_client_data_;
  save_password_callback_ = password_callback_;
}

void TDataSession::RestorePasswordCallbackData() {
  password_client_data_ = save_password_client_data_;
  password_callback_ = save_password_callback_;
  save_password_client_data_ = 0;
  save_password_callback_ = nullptr;
}

void TDataSession::SetInsideEngine(bool Value) {
  // Only a real change may save or restore. If callback A is in force on entry and B is set while
  // inside, leaving brings A back; a repeated true would otherwise save B over A.
  if (Value == inside_engine_) return;
  inside_engine_ = Value;
  if (Value)
    SavePasswordCallbackData();
  else
    RestorePasswordCallbackData();
}

// ---- Database folders ----

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& DataDirectoryName,
                                                const std::string& DataDirectoryPath,
                                                const TOpenDirectoryOptions& Options) {
  const bool KeepSharedTablesOpen = Options.KeepSharedTablesOpen;
  const bool CompareNames = Options.CompareNames;
  std::string path;
  // A given path wins. With a blank one, the name "Memory" in any case leaves the path empty, and
  // any other name means the current folder.
  if (!TrimmedView(DataDirectoryPath).empty())
    path = NormalizeDirectoryPath(DataDirectoryPath);
  else if (CompareNamesText(TrimText(DataDirectoryName), "Memory") != 0)
    path = CurrentDirectoryPath();
  // Both forms of a path come trimmed.
  const std::string& wanted = path;
  // Without CompareNames the path alone decides, and a folder opened under another name is shared.
  const std::string name = CompareNames ? TrimText(DataDirectoryName) : std::string();
  for (auto it = directories_.begin(); it != directories_.end(); ++it) {
    TDataDirectory& directory = **it;
    // Every statement opens its folders here again: the folder stored with
    // the very bytes asked for is the same one without comparing by the
    // rules for names, which only the others need.
    if (directory.Directory != wanted &&
        CompareNamesText(TrimText(directory.Directory), wanted) != 0)
      continue;
    if (CompareNames && CompareNamesText(TrimText(directory.Name), name) != 0) continue;
    if (directory.UseCount == 0 && !IdleMatches(directory, DataDirectoryName,
                                                KeepSharedTablesOpen)) {
      // An idle folder stands for one made anew: when this caller would have
      // made it otherwise, it goes and a fresh one takes its place.
      std::unique_ptr<TDataDirectory> idle = std::move(*it);
      // The folder leaves the list before its reset. The loop must end here, as the erase has made
      // its iterator invalid; control goes on to make the new folder.
      directories_.erase(it);
      idle->Reset();
      break;
    }
    // A folder in use is shared as it stands: this caller's KeepSharedTablesOpen does not change
    // it.
    directory.IncUseCount();
    return &directory;
  }
  auto directory = std::make_unique<TDataDirectory>(this, DataDirectoryName, path);
  directory->IncUseCount();
  directory->KeepTablesOpen = KeepSharedTablesOpen;
  directories_.push_back(std::move(directory));
  // The session owns the folder. It sits on the heap, so the pointer stays good when the list
  // grows, and each open needs its own CloseDataDirectory.
  return directories_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* ExistingDataDirectory,
                                      bool /*NoRemoteCall*/) {
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&](const auto& d) { return d.get() == ExistingDataDirectory; });
  // A pointer that is not in the list, or a folder already at count 0, is ignored, so closing once
  // too often cannot take the count below zero.
  if (it == directories_.end() || (*it)->UseCount == 0) return;
  (*it)->DecUseCount();
  if ((*it)->UseCount > 0 || KeepsIdle(**it)) return;
  std::unique_ptr<TDataDirectory> directory = std::move(*it);
  directories_.erase(it);
  directory->Reset();
}

bool TDataSession::IdleMatches(const TDataDirectory& Directory, const std::string& NewName,
                               bool KeepSharedTablesOpen) {
  // Stricter than the search in OpenDataDirectory: here the names must agree in case as well,
  // after the new one is cut to the longest length allowed.
  return Directory.Name == NewName.substr(0, kMaxDataDirectoryNameLength) &&
         Directory.KeepTablesOpen == KeepSharedTablesOpen &&
         Directory.CallbackDatabaseObject == nullptr;
}

bool TDataSession::KeepsIdle(const TDataDirectory& Directory) const {
  // A folder with tables, cursors or statements left is not idle: it goes
  // as any other, and its reset releases them. A read-only one holds no
  // lock file to save opening, and would stay read-only after the folder
  // became writable.
  if (Directory.InMemory() || Directory.ReadOnly || Directory.HasOpenTables() ||
      !Directory.DataCursors().empty() || !Directory.QueryStatements().empty() ||
      Directory.InTransaction)
    return false;
  std::string path;
  try {
    // PrivateDirectory may return the temporary-files folder just as the system gave it, so it is
    // brought into the form in which folders are stored before the two are compared.
    path = NormalizeDirectoryPath(PrivateDirectory());
  } catch (const EKORMELEngineError&) {
    return false;  // a private path too long to open: nothing to keep
  }
  return CompareNamesText(TrimText(Directory.Directory), TrimText(path)) == 0;
}

void TDataSession::FreeIdleDirectories() {
  // Runs from the back so that an erase moves only entries already visited. The test comes before
  // the decrement, so an empty list never enters the loop and index 0 is still handled.
  for (size_t i = directories_.size(); i-- > 0;) {
    // A folder in use on a former private path is left for now; its last close finds that
    // KeepsIdle no longer holds and removes it.
    if (directories_[i]->UseCount > 0 || KeepsIdle(*directories_[i])) continue;
    std::unique_ptr<TDataDirectory> directory = std::move(directories_[i]);
    directories_.erase(directories_.begin() + static_cast<std::ptrdiff_t>(i));
    directory->Reset();
  }
}

}  // namespace kormel
