// The full-text word index of a table (index position 31): one key per
// distinct word per full-text field per record, and the text functions
// TEXTSEARCH and TEXTOCCURS of the expression language.
//
// Word key (68 bytes): byte 0 = 1; bytes 1-2 the field number, big-endian;
// bytes 3-63 the word upper-cased under the table's locale, zero-padded (a
// longer word keeps its first 61 characters); bytes 64-67 the record's ID,
// big-endian with the sign bit flipped. The key's entry names the record's
// slot. So a word is kept once per field and record, whatever its case,
// and a record's words are found again by its ID alone.
//
// Words: a character of the space set ends a word, one of the include set
// joins it, any other is dropped; stop words get no key and are ignored by
// a search. A search word ending in "*" matches every word that begins
// with the characters before it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/expr_clients.h"

namespace kormel {

class TDataCursor;

// A table cursor as the expression language sees it.
class TCursorExpClient : public TExpCursorClient {
 public:
  explicit TCursorExpClient(TDataCursor& Cursor) : DataCursor(Cursor) {}
  TDataCursor& DataCursor;

  std::string TableName() const override;
  bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                  int32_t searchSize, const char* valueWords, int32_t valueSize) override;
  int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                     int32_t searchSize, const char* valueWords, int32_t valueSize) override;
  int32_t LastAutoIncID() override;
  int32_t RecordCount() override;
};

}  // namespace kormel
