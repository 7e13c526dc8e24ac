// Full-text words: splitting texts, keeping the word keys of index 31
// current as records are added, changed and deleted, checking them, and
// TEXTSEARCH and TEXTOCCURS over a value (the layout is in text_index.h).
#include "engine/cursor/text_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/data_engine.h"
#include "engine/core/key_image.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

// Turns a pointer and a buffer size into a view that ends at the first NUL or at size, whichever
// comes first. A null pointer or a size of 0 or less gives an empty view. The view does not own
// the text, so the buffer has to outlive it.
std::string_view TextOf(const char* text, int32_t size) {
  if (text == nullptr || size <= 0) return {};
  return std::string_view(text, strnlen(text, static_cast<size_t>(size)));
}

// A String field's text in a record buffer; empty when NULL.
std::string FieldText(TDataCursor& Cursor, uint16_t FieldPos, const uint8_t* RecordBuffer) {
  const TFieldDefinition* field = Cursor.GetFieldDefinition(FieldPos);
  // The extra zeroed byte ends the string even when the text fills all DataSize bytes.
  std::vector<char> text(field->DataSize + 1u, 0);
  bool blank = false;
  Cursor.GetField(FieldPos, RecordBuffer, reinterpret_cast<uint8_t*>(text.data()), blank);
  // NULL and an empty text look the same to callers, which suits them as neither has words.
  return blank ? std::string() : std::string(text.data());
}

// The prefix of a search word ending in "*", or nothing.
bool PrefixOf(const std::string& Word, std::string& Prefix) {
  // Each trailing star is cut, so "data**" gives "data". For a word made of stars alone
  // find_last_not_of answers npos, and npos + 1 wraps to 0, which leaves an empty prefix.
  if (Word.empty() || Word.back() != '*') return false;
  Prefix = Word.substr(0, Word.find_last_not_of('*') + 1);
  return true;
}

}  // namespace

// ---- the expression language's view of the cursor ----

std::string TCursorExpClient::TableName() const { return DataCursor.TableName(); }

// The expression side passes raw buffers with sizes; they become views here, cut at the first NUL,
// before the cursor splits them into words.
bool TCursorExpClient::TextSearch(uint16_t fieldNum, const std::string& fieldName,
                                  const char* searchWords, int32_t searchSize,
                                  const char* valueWords, int32_t valueSize) {
  return DataCursor.TextSearch(fieldNum, fieldName, TextOf(searchWords, searchSize),
                               TextOf(valueWords, valueSize));
}

int32_t TCursorExpClient::TextOccurs(uint16_t fieldNum, const std::string& fieldName,
                                     const char* searchWords, int32_t searchSize,
                                     const char* valueWords, int32_t valueSize) {
  return DataCursor.TextOccurs(fieldNum, fieldName, TextOf(searchWords, searchSize),
                               TextOf(valueWords, valueSize));
}

int32_t TCursorExpClient::LastAutoIncID() { return DataCursor.LastAutoIncID(); }

int32_t TCursorExpClient::RecordCount() { return DataCursor.RecordCount(); }

TExpCursorClient* TDataCursor::ExpClient() {
  // Created on first use and kept, so later calls answer the same client. The cursor keeps
  // ownership through exp_client_; callers get a plain pointer and must not delete it.
  if (!exp_client_) exp_client_ = std::make_shared<TCursorExpClient>(*this);
  return exp_client_.get();
}

// ---- words ----

bool TDataCursor::IsStopWord(const std::string& Word) {
  GetTextIndexParams();
  int index = 0;
  return text_params_.StopWords().Find(Word, index);
}

// The one path from a text to its words, used for index keys and for searches alike, so both sides
// apply the same filter, character sets and locale. The text passes through the engine's filter
// first, and the result is split into WordList.
void TDataCursor::BuildWords(const std::string& FieldName, std::string_view Text,
                             bool PartialWords, bool Occurrences, TLocaleStringList& WordList) {
  GetTextIndexParams();
  TCharSet space;
  TCharSet include;
  // The parameters hold each character set as 256 bits, eight to a byte with the lowest bit first.
  // Character 65 is found in byte 8, bit 1.
  for (size_t c = 0; c < 256; ++c) {
    space[c] = (text_params_.SpaceChars()[c / 8] >> (c % 8)) & 1u;
    include[c] = (text_params_.IncludeChars()[c / 8] >> (c % 8)) & 1u;
  }
  // Set before any word goes in, as the list's lookups depend on its locale.
  WordList.SetLocaleID(static_cast<uint32_t>(LocaleID()));
  // Handed to the filter as room for a changed text. The view that comes back may point into it,
  // so it must live until BuildWordList has finished.
  std::string storage;
  const std::string_view text = GetDataEngine()->TextIndexFilter(TableName(), FieldName, Text,
                                                                 storage);
  GetDataEngine()->BuildWordList(TableName(), FieldName, text, WordList, space, include,
                                 Occurrences, PartialWords);
}

// FieldNum is used as a position counted from 1 to pick the definition, while the index's key
// fields are compared with that definition's own FieldNum. Position 0 and positions past the last
// field answer false.
bool TDataCursor::IsTextIndexField(uint16_t FieldNum) {
  if (FieldNum == 0 || FieldNum > FieldCount()) return false;
  const TFieldDefinition& field = *FieldDefinitions()[FieldNum - 1];
  if (field.DataType != dtString && !(field.DataType == dtBlob && field.SubType == stMemo))
    return false;
  // The key field list ends at its first 0 entry, or at the array's end when it is full.
  const TIndexDefinition& index = GetIndexDefinition(static_cast<uint8_t>(kTextIndexPos));
  for (size_t n = 0; n < index.KeyFields.size() && index.KeyFields[n] != 0; ++n)
    if (index.KeyFields[n] == field.FieldNum) return true;
  return false;
}

// Shared loop behind adding, deleting and checking words: builds the key of each word that is not
// a stop word and passes it to Action. An Action that answers false ends the loop early.
void TDataCursor::ForEachWordKey(uint16_t FieldNum, const std::string& FieldName,
                                 int32_t RecordID, std::string_view Text,
                                 const std::function<bool(const uint8_t*)>& Action) {
  TLocaleStringList words;
  BuildWords(FieldName, Text, false, false, words);
  // Has to come before SelectIndexPosition, so that it sees the index the caller was using and not
  // the text index.
  TIndexPositionKeeper keep(*this);
  SelectIndexPosition(static_cast<uint8_t>(kTextIndexPos));
  // One buffer serves all the words and is overwritten on each turn, so an Action that wants to
  // keep a key must copy it.
  TKeyBuffer key{};
  for (int n = 0; n < words.Count(); ++n) {
    // Stop words have no keys.
    if (IsStopWord(words.Strings(n))) continue;
    BuildTextIndexKey(FieldNum, words.Strings(n), RecordID, static_cast<uint32_t>(LocaleID()),
                      key.data());
    if (!Action(key.data())) return;
  }
}

void TDataCursor::AddWords(uint16_t FieldNum, const std::string& FieldName,
                           int32_t RecordNumber, int32_t RecordID, std::string_view Text,
                           const TWordKeyLog& Log) {
  ForEachWordKey(FieldNum, FieldName, RecordID, Text, [&](const uint8_t* key) {
    // Two words the splitter keeps apart may share their first 61
    // characters: one key serves both.
    if (KeyExists(key)) return true;
    AddIndexKey(key, RecordNumber);
    // The log is optional and hears only of keys that were really added, after the addition. A key
    // that was already there is not logged.
    if (Log) Log(true, key, RecordNumber);
    return true;
  });
}

void TDataCursor::DeleteWords(uint16_t FieldNum, const std::string& FieldName,
                              int32_t RecordID, std::string_view Text, int32_t RecordNumber,
                              const TWordKeyLog& Log) {
  ForEachWordKey(FieldNum, FieldName, RecordID, Text, [&](const uint8_t* key) {
    // A key that is absent is skipped. This also covers two words that share one key: the first
    // deletes it and the second finds it gone. RecordNumber serves the log alone here.
    if (!KeyExists(key)) return true;
    DeleteIndexKey(key);
    if (Log) Log(false, key, RecordNumber);
    return true;
  });
}

// Changes only the keys that differ between the two texts. With "red green" before and "green
// blue" after, green is left alone, the key of red is deleted and that of blue added. The answer
// tells whether any key changed, so an edit that touches stop words alone gives false.
bool TDataCursor::UpdateWords(uint16_t FieldNum, const std::string& FieldName,
                              int32_t RecordNumber, int32_t OldRecordID, int32_t NewRecordID,
                              std::string_view OldText, std::string_view NewText,
                              const TWordKeyLog& Log) {
  TLocaleStringList old_words;
  TLocaleStringList new_words;
  BuildWords(FieldName, OldText, false, false, old_words);
  BuildWords(FieldName, NewText, false, false, new_words);
  // Common words can be left alone only while the record ID stays the same. The ID is part of the
  // key, so a new ID means that the old keys go and new ones are built for the whole text.
  if (OldRecordID == NewRecordID) {
    // Runs from the end because Delete(n) moves the later entries down; the positions still to be
    // visited stay valid.
    for (int n = old_words.Count() - 1; n >= 0; --n) {
      int at = 0;
      if (!new_words.Find(old_words.Strings(n), at)) continue;
      new_words.Delete(at);
      old_words.Delete(n);
    }
  }
  TIndexPositionKeeper keep(*this);
  SelectIndexPosition(static_cast<uint8_t>(kTextIndexPos));
  const uint32_t locale = static_cast<uint32_t>(LocaleID());
  bool changed = false;
  TKeyBuffer key{};
  // An old word's key carries the ID the record had when it was added.
  for (int n = 0; n < old_words.Count(); ++n) {
    if (IsStopWord(old_words.Strings(n))) continue;
    BuildTextIndexKey(FieldNum, old_words.Strings(n), OldRecordID, locale, key.data());
    if (!KeyExists(key.data())) continue;
    // Deletions come before additions. If a removed and a new word share the same key, the other
    // order would skip the addition because the key exists, and then delete it.
    DeleteIndexKey(key.data());
    if (Log) Log(false, key.data(), RecordNumber);
    changed = true;
  }
  for (int n = 0; n < new_words.Count(); ++n) {
    if (IsStopWord(new_words.Strings(n))) continue;
    BuildTextIndexKey(FieldNum, new_words.Strings(n), NewRecordID, locale, key.data());
    if (KeyExists(key.data())) continue;
    AddIndexKey(key.data(), RecordNumber);
    if (Log) Log(true, key.data(), RecordNumber);
    changed = true;
  }
  return changed;
}

bool TDataCursor::CheckWords(uint16_t FieldNum, const std::string& FieldName,
                             int32_t RecordNumber, int32_t RecordID, std::string_view Text) {
  // Starts as true, so a text without words, or with nothing but stop words, passes.
  bool found = true;
  ForEachWordKey(FieldNum, FieldName, RecordID, Text, [&](const uint8_t* key) {
    // Asks for the key under this record number, not just for the key. The first one missing ends
    // the loop and becomes the answer.
    found = KeyExistsForRecord(key, RecordNumber);
    return found;
  });
  return found;
}

// ---- per record ----

namespace {

// The String and Memo full-text fields by position, in the order of index
// 31's key fields.
template <class Action>
void ForEachTextField(TDataCursor& Cursor, Action action) {
  // The outer loop follows the index's key fields and the inner one looks up the position of each
  // in the table, so the calls come in index order even when the table's fields are arranged
  // differently.
  const TIndexDefinition& index = Cursor.GetIndexDefinition(static_cast<uint8_t>(kTextIndexPos));
  for (size_t n = 0; n < index.KeyFields.size() && index.KeyFields[n] != 0; ++n) {
    for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
      const TFieldDefinition& field = *Cursor.FieldDefinitions()[pos - 1];
      const bool memo = field.DataType == dtBlob && field.SubType == stMemo;
      if (field.FieldNum != index.KeyFields[n] || !(field.DataType == dtString || memo))
        continue;
      // The action gets two numbers that must not be mixed up: pos locates the value in a record
      // buffer, and key_number goes into the word keys. While the structure is being altered the
      // keys use the field's position instead of its number.
      const uint16_t key_number = Cursor.AlteringStructure() ? field.FieldPos : field.FieldNum;
      action(pos, key_number, field.FieldName, memo);
    }
  }
}

}  // namespace

std::string TDataCursor::StoredMemoText(uint16_t FieldPos, const uint8_t* RecordBuffer) {
  const TFieldDefinition& field = *GetFieldDefinitionByPos(FieldPos);
  const TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, field);
  // A flag byte of 0 marks the field as NULL, and a first block of 0 or less means no memo is
  // stored. Both answer an empty text without reading any blob block.
  if (RecordBuffer[field.Offset] == 0 || value.FirstBlock <= 0) return {};
  TBlobBuffer blob(this);
  blob.FieldDefinition = field;
  blob.BlockNumber = value.FirstBlock;
  blob.Signature = value.Signature;
  // The record number and the signature go along with the first block, so that the read can tell
  // whether the chain belongs to this record.
  blob.RecordNumber = GetRecordNo(RecordBuffer);
  // A chain of another signature holds no text of this record.
  if (!ReadBlobBlocks(blob)) return {};
  return std::string(blob.Buffer.begin(), blob.Buffer.end());
}

std::string TDataCursor::TextFieldValue(uint16_t FieldPos, bool Memo, const uint8_t* RecordBuffer) {
  return Memo ? StoredMemoText(FieldPos, RecordBuffer) : FieldText(*this, FieldPos, RecordBuffer);
}

bool TDataCursor::HasTextFields() {
  const TIndexDefinition& index = GetIndexDefinition(static_cast<uint8_t>(kTextIndexPos));
  // The list of key fields ends at the first 0, so a first entry of 0 means it is empty.
  return index.KeyFields[0] != 0;
}

// The record buffer holds only a reference to a memo, and its text is read from the blocks as they
// are now. To have the old words for UpdateRecordWords, the texts must be collected before the
// memo's blocks change. Each is stored with its field position.
TDataCursor::TMemoTexts TDataCursor::StoredMemoTexts(const uint8_t* RecordBuffer) {
  TMemoTexts texts;
  ForEachTextField(*this, [&](uint16_t pos, uint16_t, const std::string&, bool memo) {
    if (memo) texts.emplace_back(pos, StoredMemoText(pos, RecordBuffer));
  });
  return texts;
}

void TDataCursor::AddRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                 const TWordKeyLog& Log) {
  ForEachTextField(*this, [&](uint16_t pos, uint16_t number, const std::string& name, bool memo) {
    const std::string text = TextFieldValue(pos, memo, RecordBuffer);
    if (!text.empty()) AddWords(number, name, RecordNumber, GetRecordID(RecordBuffer), text, Log);
  });
}

// Compares the old and new value of each text field and answers whether any index key changed. Old
// memo texts come from OldMemoTexts when given; otherwise they are read through the old record
// buffer.
bool TDataCursor::UpdateRecordWords(const uint8_t* NewRecordBuffer,
                                    const uint8_t* OldRecordBuffer, int32_t RecordNumber,
                                    const TWordKeyLog& Log, const TMemoTexts* OldMemoTexts) {
  bool changed = false;
  ForEachTextField(*this, [&](uint16_t pos, uint16_t number, const std::string& name, bool memo) {
    std::string old_text;
    if (memo && OldMemoTexts != nullptr) {
      // The texts are matched by field position. A memo that is not in the list counts as empty
      // before, so its present words are treated as new.
      for (const auto& [field, text] : *OldMemoTexts)
        if (field == pos) old_text = text;
    } else {
      old_text = TextFieldValue(pos, memo, OldRecordBuffer);
    }
    const std::string new_text = TextFieldValue(pos, memo, NewRecordBuffer);
    // Returns from the lambda only, so the next field is still handled.
    if (old_text.empty() && new_text.empty()) return;
    // The record ID is taken from each buffer separately, because the old keys have to be found
    // under the ID they were built with.
    if (UpdateWords(number, name, RecordNumber, GetRecordID(OldRecordBuffer),
                    GetRecordID(NewRecordBuffer), old_text, new_text, Log))
      changed = true;
  });
  return changed;
}

// Needs the record as it was indexed, with its memo blocks still readable: the keys to delete are
// worked out again from the texts.
void TDataCursor::DeleteRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                    const TWordKeyLog& Log) {
  ForEachTextField(*this, [&](uint16_t pos, uint16_t number, const std::string& name, bool memo) {
    const std::string text = TextFieldValue(pos, memo, RecordBuffer);
    if (!text.empty())
      DeleteWords(number, name, GetRecordID(RecordBuffer), text, RecordNumber, Log);
  });
}

bool TDataCursor::CheckRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  bool ok = true;
  ForEachTextField(*this, [&](uint16_t pos, uint16_t number, const std::string& name, bool memo) {
    // ForEachTextField cannot be stopped early, so after the first failure the remaining fields
    // are passed over here, which also keeps a later success from overwriting the result.
    if (!ok) return;
    const std::string text = TextFieldValue(pos, memo, RecordBuffer);
    ok = CheckWords(number, name, RecordNumber, GetRecordID(RecordBuffer), text);
  });
  return ok;
}

// ---- TEXTSEARCH and TEXTOCCURS ----

bool TDataCursor::TextSearch(uint16_t, const std::string& FieldName,
                             std::string_view SearchWords, std::string_view ValueWords) {
  // True when each search word is found in the value. With the search words quick and fo*, a value
  // split into quick and fox matches, while one without a word starting with fo does not. Stop
  // words count as found, since the index has no keys for them, and a search without words is
  // true.
  TLocaleStringList search;
  TLocaleStringList value;
  // The search side is split with partial words allowed, so that a trailing star can reach
  // PrefixOf; the value is split into whole words.
  BuildWords(FieldName, SearchWords, /*PartialWords=*/true, /*Occurrences=*/false, search);
  BuildWords(FieldName, ValueWords, /*PartialWords=*/false, /*Occurrences=*/false, value);
  for (int n = 0; n < search.Count(); ++n) {
    const std::string& word = search.Strings(n);
    std::string prefix;
    int at = 0;
    if (PrefixOf(word, prefix)) {
      if (!value.FindPartial(prefix, at, static_cast<int32_t>(prefix.size()))) return false;
    } else if (!IsStopWord(word) && !value.Find(word, at)) {
      return false;
    }
  }
  return true;
}

int32_t TDataCursor::TextOccurs(uint16_t, const std::string& FieldName,
                                std::string_view SearchWords, std::string_view ValueWords) {
  // Adds up how often the search words occur in the value. If fox stands there twice and foot
  // once, fo* gives 3. A word that is not found adds nothing, and neither does a stop word.
  TLocaleStringList search;
  TLocaleStringList value;
  BuildWords(FieldName, SearchWords, /*PartialWords=*/true, /*Occurrences=*/false, search);
  // With Occurrences set, the number stored beside each word is its count in the text, which
  // Objects returns below.
  BuildWords(FieldName, ValueWords, /*PartialWords=*/false, /*Occurrences=*/true, value);
  int64_t total = 0;
  for (int n = 0; n < search.Count(); ++n) {
    const std::string& word = search.Strings(n);
    std::string prefix;
    int at = 0;
    if (PrefixOf(word, prefix)) {
      const int32_t length = static_cast<int32_t>(prefix.size());
      // FindPartial starts at the position in at and moves it to the match. The step past each
      // match lets the loop go on to the next word with this prefix, and the test against Count
      // ends it after the last word.
      while (at < value.Count() && value.FindPartial(prefix, at, length)) {
        total += value.Objects(at);
        ++at;
      }
    } else if (!IsStopWord(word) && value.Find(word, at)) {
      total += value.Objects(at);
    }
  }
  // The sum is kept in 64 bits and capped at 2147483647, so a very large total cannot turn
  // negative in the 32-bit result.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace kormel
