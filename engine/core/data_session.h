// Sessions and table passwords.
//
// A TDataSession is one user of the engine inside the process. It carries the
// settings every table opened through it obeys (record-lock retries and
// waits, lock protocol, change detection, flushing, progress steps), its
// private folder, the database folders it has open with their use counts,
// the table passwords it knows, and the callback through which the engine
// asks its user for a missing password. Sessions come from
// TDataEngine::StartDataSession and belong to the engine.
//
// A TDataPassword holds one password text, the MD5 digest of the text and
// the cipher state keyed by that digest. The shared open table copies the
// password that opened it; the copy shares the cipher state of the session's
// entry. Removed passwords move to a stack and stay alive until the session
// ends, so adding the same text again brings back the same object.
//
// A session and everything opened through it is used by one thread at a
// time; the session takes no lock for local work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/md5.h"
#include "engine/lib/os_layer.h"

namespace kormel {

// How OpenDataDirectory opens a folder; {} for the plain way.
struct TOpenDirectoryOptions {
  // The new folder's KeepTablesOpen; an idle folder of the path is taken
  // again only with the same setting.
  bool KeepSharedTablesOpen = false;
  bool NoRemoteCall = false;  // no remote call; a local folder makes none anyway
  // An open folder of the same path is taken only under the same name.
  bool CompareNames = false;
};

class TDataEngine;
class TDataSession;
class TDataDirectory;

// An object a creator attaches to a session or a folder; its owner frees it.
class TCallbackObject {
 public:
  virtual ~TCallbackObject() = default;
};

// Answers True when a password was supplied (added to the session), so that
// the caller tries again.
using pPasswordCallback = bool (*)(intptr_t ClientData);
// Answers the folder path of a database name in Path, or leaves it as it is.
using pGetPathCallback = void (*)(intptr_t ClientData, const std::string& DatabaseName,
                                  std::string& Path);

class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* Owner) : DataSession(Owner) {}

  TDataSession* DataSession;
  std::string Password;
  TMD5Digest Digest;

  // Stores the text (at most 255 characters), its digest and a new cipher
  // state made from the 16 digest bytes. A failure of the cipher set-up
  // passes on and leaves the object without state.
  void Initialize(const std::string& Value);
  // Deciphers a copy of Value with this password's state and answers whether
  // it equals Digest: whether this password opens a table that stores Value.
  bool CompareDigest(const TMD5Digest& Value) const;
  // Case-sensitive.
  bool ComparePassword(const std::string& Value) const { return Password == Value; }
  // Takes the other's text, digest and cipher state; the state stays owned
  // by the other object.
  void Copy(const TDataPassword& Value);

  // The cipher state (empty when none).
  uint8_t* Data() const { return data_ ? data_->data() : nullptr; }
  // The state's size when this object owns it, else 0.
  uint32_t DataSize() const { return owns_data_ && data_ ? static_cast<uint32_t>(data_->size()) : 0; }

 private:
  std::shared_ptr<std::vector<uint8_t>> data_;
  bool owns_data_ = false;
};

class TDataSession {
 public:
  explicit TDataSession(TDataEngine* Owner);
  // Frees every folder still open whatever its use count, then every
  // password, then the callback object.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine* DataEngine;
  std::string Name;

  // Settings; open tables and cursors read them at each use.
  uint16_t Progress = 20;
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  // Record, table and semaphore locks: retries after the first try, and the
  // pause between tries in milliseconds.
  uint8_t LockRetries = 15;
  uint16_t LockWait = 100;
  // 0 pessimistic, 1 optimistic.
  uint8_t LockProtocol = 0;
  static constexpr bool IsRemote = false;
  // The last auto-increment value any cursor of the session assigned.
  int32_t SessionLastAutoInc = 0;
  std::unique_ptr<TCallbackObject> CallbackSessionObject;

  // 100 div Progress; 100 when Progress is 0.
  uint8_t ProgressPercent() const;
  bool HasOpenDirectories() const { return !directories_.empty(); }
  bool IsServer() const { return false; }

  // Where canned SQL results and temporary tables go: the stored folder,
  // else the process's temporary-files folder ($TMPDIR, else /tmp; the
  // current folder only when that path is too long); with a trailing
  // delimiter.
  std::string PrivateDirectory() const;
  // Empty clears it; anything else is trimmed and given a trailing delimiter
  // (a path over 255 characters is refused).
  void SetPrivateDirectory(const std::string& Value);

  // ---- Passwords ----
  void AddPassword(const std::string& Value);
  void DeletePassword(const std::string& Value);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& Value) const;
  TDataPassword* GetDataPassword(const std::string& Value) const;
  // The first listed password that opens a table storing this digest.
  TDataPassword* GetDataPasswordForDigest(const TMD5Digest& Value) const;
  int32_t PasswordCount() const { return static_cast<int32_t>(passwords_.size()); }
  int32_t StackedPasswordCount() const { return static_cast<int32_t>(password_stack_.size()); }

  void SetPasswordCallback(intptr_t ClientData, pPasswordCallback Callback);
  // The callback's answer; False without one.
  bool AskForPassword();

  void SetGetPathCallback(intptr_t ClientData, pGetPathCallback Callback);
  // Asks the get-path callback, when one is set, for the folder path of a
  // database name; Path stays as it is otherwise. Opening the folder
  // refuses a path over its limit.
  void DoGetPath(const std::string& DatabaseName, std::string& Path);

  // Raised by the engine around the application's trigger and error
  // callbacks: switching it on saves the password callback pair, switching
  // it off puts the saved pair back.
  bool InsideEngine() const { return inside_engine_; }
  void SetInsideEngine(bool Value);
  void SavePasswordCallbackData();
  void RestorePasswordCallbackData();

  // ---- Database folders ----
  // The folder of that path (and, with CompareNames, that name) already open
  // in this session, with its use count raised; else a new folder with use
  // count 1. An empty path means the process's current folder, or no path at
  // all for the name "Memory".
  TDataDirectory* OpenDataDirectory(const std::string& DataDirectoryName,
                                    const std::string& DataDirectoryPath,
                                    const TOpenDirectoryOptions& Options);
  // Lowers the use count; at 0 the folder is reset and freed. Unknown
  // folders and folders already at 0 are ignored. The private folder is
  // the exception: every canned SQL result opens it, so at 0 it stays with
  // the session, idle (no table open, no lock held, its lock file open), to
  // be answered by the next open without opening and reading its lock file
  // again. It is freed with the session, or once another folder becomes
  // the private one.
  void CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall);
  int32_t DataDirectoryCount() const { return static_cast<int32_t>(directories_.size()); }
  TDataDirectory* DataDirectoryAt(int32_t Index) const { return directories_[Index].get(); }

 private:
  // Whether a folder at use count 0 stays: the private folder, idle.
  bool KeepsIdle(const TDataDirectory& Directory) const;
  // Whether an idle folder is the one an open with these settings would
  // make (its name, its keeping of tables, no callback object).
  static bool IdleMatches(const TDataDirectory& Directory, const std::string& NewName,
                          bool KeepSharedTablesOpen);
  // Resets and frees folders at use count 0 that no longer stay.
  void FreeIdleDirectories();

  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
  std::vector<std::unique_ptr<TDataPassword>> password_stack_;
  std::string private_directory_;
  bool inside_engine_ = false;
  intptr_t password_client_data_ = 0;
  pPasswordCallback password_callback_ = nullptr;
  intptr_t save_password_client_data_ = 0;
  pPasswordCallback save_password_callback_ = nullptr;
  intptr_t get_path_client_data_ = 0;
  pGetPathCallback get_path_callback_ = nullptr;
  // Guards remote requests only; kept for the session's lifetime.
  TSection* session_lock_ = nullptr;
};

// The cipher of table passwords, through the engine's cipher hooks: a new
// state keyed by the bytes, and a buffer enciphered or deciphered in place
// (every whole 8-byte block, the chain restarted afterwards).
void PasswordCryptoInit(const void* Key, uint32_t KeyLength, std::vector<uint8_t>& State);
void PasswordDecrypt(uint8_t* State, uint8_t* Buffer, uint32_t BufferSize);
void PasswordEncrypt(uint8_t* State, uint8_t* Buffer, uint32_t BufferSize);

}  // namespace kormel
