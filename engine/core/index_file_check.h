// The check of an index file's header and definitions when a table is
// opened, and their verify-and-repair. Both read each slot's key field list
// the same way: entry by entry until a 0 followed by another 0 (or 128
// entries); RecordID counts 5 bytes, RecordHash 17, any other field
// GetFieldKeySize + 1. A key field must name a field the index may use (no
// BLOB field; in the full-text index only String and Memo fields): the check
// refuses any other, and the repair removes it, so a repaired definition
// passes the next open.
//
// Beyond the name, field and page-pointer rules the check also refuses a
// stored KeySize or KeyFieldCount that differs from what the key field list
// gives: pages are sized and decoded by the stored KeySize, so a damaged one
// must not pass an ordinary open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"
#include "engine/core/index_format.h"

namespace kormel {

using TIndexDefinitions = std::array<TIndexDefinition, kIndexSlotCount>;

// What the check and the repair need of the file around the header.
struct TIndexCheckContext {
  const std::vector<TFieldDefinition>* Fields = nullptr;  // the table's fields
  int32_t BufferSize = 0;                                 // the page buffer
  int32_t PagesUsed = 0;                                  // NextEndingPage - 1
};

// True for 0 and for 1 to PagesUsed.
bool IsValidIndexPageNumber(int32_t PageNum, int32_t PagesUsed);

// 0 when every definition in use (slots 0 to IndexCount and the full-text
// slot) reads whole by the rules of CheckIndexHeader, page pointers aside;
// else 8961.
uint16_t CheckIndexDefinitions(const TIndexHeader& Header, const TIndexDefinitions& Definitions,
                               const TIndexCheckContext& Context);

// 0 when sound, else 8961.
uint16_t CheckIndexHeader(const TIndexHeader& Header, const TIndexDefinitions& Definitions,
                          const TIndexCheckContext& Context);

// Reports every finding through Log and, unless VerifyOnly, fixes the
// definitions in memory; a slot whose key cannot be sized is marked
// RemoveIndex for the caller to delete. Root pages and the free-page chain
// are left to the index rebuild that follows a False answer. True when no
// finding that counts was made (the primary-index and full-text-definition
// findings do not count).
bool RepairIndexHeader(TIndexHeader& Header, TIndexDefinitions& Definitions,
                       const TIndexCheckContext& Context, bool VerifyOnly,
                       const std::function<void(const std::string&)>& Log);

}  // namespace kormel
