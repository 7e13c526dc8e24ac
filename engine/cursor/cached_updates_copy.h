// TCachedUpdatesCopy: the working copy of a cursor in cached-updates mode
// and what it runs in: a private session, its in-memory folder and a cursor
// on a temporary table there, so that no other cursor sees the copy and it
// never touches the disk (cached_updates.cpp fills and applies it).
//
// Invariants:
//  - A folder only within a session, a cursor only on the folder; the
//    object owns all three until Close.
//  - Close frees the cursor, then the folder, then the session, and ends
//    with none of them, also when a step fails (the first failure is
//    raised once every step has run).
#pragma once

#include <memory>

namespace kormel {

class TDataCursor;
class TDataDirectory;
class TDataSession;

class TCachedUpdatesCopy {
 public:
  // The copy's cursor; nullptr before Adopt and after Close.
  TDataCursor* Cursor() const { return cursor_; }
  // Whether the session is open (from Start to Close).
  bool Started() const { return session_ != nullptr; }
  // Opens the private session and its in-memory folder.
  TDataDirectory& Start();
  // The copy's cursor, on the folder Start opened.
  void Adopt(std::unique_ptr<TDataCursor> Copy);
  void Close();

 private:
  TDataSession* session_ = nullptr;
  TDataDirectory* folder_ = nullptr;
  TDataCursor* cursor_ = nullptr;
};

}  // namespace kormel
