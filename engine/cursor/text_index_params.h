// TTextIndexParams: a cursor's copy of its table's full-text parameters,
// the stop words and the space and include character sets (32 bytes each,
// bit c % 8 of byte c / 8 set for character code c). The cursor reads them
// from the index file on first use and writes them back at close when they
// were changed (text_index_params.cpp holds both and the stored form).
//
// Invariants:
//  - The stop words are sorted under the locale they were cleared for.
//  - After UseDefaultStopWords the list is the engine's default words; it
//    is built at its first read, since most tables (every statement's
//    result among them) never read it.
//  - Read: the values are the table's (the engine's defaults for a table
//    that stores none) or were set since; nothing reads them again until
//    Forget.
//  - Dirty: the values differ from the stored ones and are written at the
//    close unless the cursor is read-only; MarkWritten, Forget and Clear
//    end it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/lib/locale_string_list.h"

namespace kormel {

class TTextIndexParams {
 public:
  using TCharBits = std::array<uint8_t, 32>;

  const TLocaleStringList& StopWords() const {
    if (defaults_pending_) BuildDefaultStopWords();
    return stop_words_;
  }
  // The engine's default character sets.
  static const TCharBits& DefaultSpaceChars();
  static const TCharBits& DefaultIncludeChars();

  const TCharBits& SpaceChars() const { return space_chars_; }
  const TCharBits& IncludeChars() const { return include_chars_; }
  bool Read() const { return read_; }
  bool Dirty() const { return dirty_; }

  // No stop words (sorted under LocaleID from now on), empty character
  // sets, nothing left to write.
  void Clear(uint32_t LocaleID) {
    stop_words_.Clear();
    stop_words_.SetLocaleID(LocaleID);
    stop_words_.SetSorted(true);
    defaults_pending_ = false;
    space_chars_.fill(0);
    include_chars_.fill(0);
    dirty_ = false;
  }
  void AddStopWord(const std::string& Word) {
    if (defaults_pending_) BuildDefaultStopWords();
    stop_words_.Add(Word);
  }
  // The stop words become the engine's defaults (sorted under the locale
  // of the last Clear), in place of any there were.
  void UseDefaultStopWords() {
    stop_words_.Clear();
    defaults_pending_ = true;
  }
  void SetCharSets(const TCharBits& Space, const TCharBits& Include) {
    space_chars_ = Space;
    include_chars_ = Include;
  }

  void MarkRead() { read_ = true; }
  // The values are to be written (set, or to be written anew over damaged
  // pages).
  void MarkChanged() { dirty_ = true; }
  void MarkWritten() { dirty_ = false; }
  // Nothing to write, and the next use reads them again.
  void Forget() {
    read_ = false;
    dirty_ = false;
  }

 private:
  void BuildDefaultStopWords() const;

  // Built on demand by the const readers: the list's contents do not change
  // by it, only when they are computed.
  mutable TLocaleStringList stop_words_;
  mutable bool defaults_pending_ = false;
  TCharBits space_chars_{};
  TCharBits include_chars_{};
  bool read_ = false;
  bool dirty_ = false;
};

}  // namespace kormel
