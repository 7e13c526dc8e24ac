/*
 * Judges the header and definition slots of an index file and, on request, mends the definitions
 * in memory; it does no file access itself. The check and the repair are separate walks over the
 * slots, joined by the helpers at the top, which give the bytes of a key field entry and the range
 * a key size must lie in. The check returns one error code at the first fault. The repair goes on
 * past a fault, logs each finding and works in a fixed order per slot, because the key size and
 * field count are judged against the field list as already mended.
 */
#include "engine/core/index_file_check.h"

#include <algorithm>

#include "engine/core/field_sizes.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

// In characters. The cut comes after the repair wording is added, so a very long line loses its
// end.
constexpr size_t kMaxLogLine = 255;

// The pointer goes into the context's own vector and holds only while that vector is unchanged.
// Null means no field list or no such number.
const TFieldDefinition* FindField(const TIndexCheckContext& c, uint16_t number) {
  if (c.Fields == nullptr) return nullptr;
  for (const TFieldDefinition& f : *c.Fields)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

bool SameName(const std::string& a, const std::string& b) { return CompareNamesText(a, b) == 0; }

std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

bool NameStartsWell(const std::string& name) {
  // The cast keeps bytes above 127 from arriving as negative values where char is signed.
  return !name.empty() && IsValidIndexNameStart(static_cast<unsigned char>(name[0]));
}

// The key bytes of one key field entry, or 0 when the entry names no field
// the index may use. TextIndex: only String fields and Memo BLOB fields.
// The repair applies the same rule as the check, so that a repaired
// definition passes the next open.
uint32_t EntryKeyBytes(const TIndexCheckContext& c, uint16_t number, bool textIndex) {
  // The two record numbers are answered before the field list is searched, so they need no entry
  // in it.
  if (number == kRecordIDFieldNum) return textIndex ? 0 : 5;
  if (number == kRecordHashFieldNum) return textIndex ? 0 : 17;
  const TFieldDefinition* f = FindField(c, number);
  if (f == nullptr) return 0;
  if (textIndex) {
    if (f->DataType != dtString && !(f->DataType == dtBlob && f->SubType == stMemo)) return 0;
  } else if (f->DataType == dtBlob) {
    return 0;
  }
  // The added byte also keeps a usable field's result above 0, which is the answer for a refused
  // entry. A field with a key size of 4 counts 5.
  return GetFieldKeySize(*f) + 1u;
}

// Valid is cleared only by ScanKeyFields; the repair reports bad entries as findings instead.
// After a scan that is not valid, Size and Entries cover only the entries before the fault.
struct TScan {
  bool Valid = true;
  uint32_t Size = 0;
  uint32_t Entries = 0;
};

// The check's reading of a key field list.
TScan ScanKeyFields(const TIndexDefinition& d, const TIndexCheckContext& c, bool textIndex) {
  TScan scan;
  for (size_t i = 0; i < kMaxKeyFields; ++i) {
    const uint16_t number = d.KeyFields[i];
    if (number == 0) {
      // A single 0 with a field after it is a gap, not the end: 3, 0, 5 is refused, while 3, 5, 0,
      // 0 reads as two entries. A 0 in the last position has no neighbour to look at and simply
      // ends the list.
      if (i + 1 < kMaxKeyFields && d.KeyFields[i + 1] != 0) scan.Valid = false;
      break;
    }
    const uint32_t bytes = EntryKeyBytes(c, number, textIndex);
    if (bytes == 0) {
      scan.Valid = false;
      break;
    }
    scan.Size += bytes;
    ++scan.Entries;
  }
  return scan;
}

// Takes the bytes of the fields alone, before the 4 bytes a key that is not unique adds. With a
// page buffer of 3000 the limit is 1000, or kMaxFieldsKeySize if that is lower. A negative buffer
// size is raised to 0 first, as the cast would turn it into a huge limit.
bool KeySizeInRange(uint32_t size, int32_t bufferSize) {
  return size >= 1 && size <= kMaxFieldsKeySize &&
         size <= static_cast<uint32_t>(std::max(bufferSize, 0) / 3);
}

bool IsTextIndexDefinition(const TIndexDefinition& d) {
  return SameName(d.IndexName, kTextIndexName) && d.KeySize == kTextIndexKeySize &&
         d.KeyCompressionType == kcBoth && d.NoKeyStatistics;
}

}  // namespace

bool IsValidIndexPageNumber(int32_t PageNum, int32_t PagesUsed) {
  // With 5 pages used, 0 to 5 pass and 6 or -1 fail; with none used only 0 passes.
  return PageNum == 0 || (PageNum >= 1 && PageNum <= PagesUsed);
}

namespace {

// The header check's rules; the page pointers only when Pages.
uint16_t CheckSlots(const TIndexHeader& h, const TIndexDefinitions& defs,
                    const TIndexCheckContext& c, bool Pages) {
  const uint16_t bad = KORMEL_HEADERCORRUPT;
  if (Pages && !IsValidIndexPageNumber(h.NextFreePage, c.PagesUsed)) return bad;
  // Must come before the loop, which uses the count to index the slots.
  if (h.IndexCount > kMaxSecondaryIndexes) return bad;
  // Slot 0 is the primary index and is not part of the count, so a count of 2 checks slots 0, 1
  // and 2.
  for (int32_t s = 0; s <= h.IndexCount; ++s) {
    const TIndexDefinition& d = defs[static_cast<size_t>(s)];
    if (s > 0) {
      if (!NameStartsWell(d.IndexName) || d.IndexName.size() > kMaxIndexNameLength) return bad;
      for (int32_t j = 1; j <= h.IndexCount; ++j)
        if (j != s && SameName(defs[static_cast<size_t>(j)].IndexName, d.IndexName)) return bad;
    } else if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
      return bad;
    }
    if (d.KeyFieldCount < 1 || d.KeyFieldCount > kMaxKeyFields) return bad;
    const TScan scan = ScanKeyFields(d, c, false);
    if (!scan.Valid || !KeySizeInRange(scan.Size, c.BufferSize)) return bad;
    // Two fields of 5 bytes each give 10: a unique index must store 10, any other 14.
    if (d.KeySize != scan.Size + (d.KeyUnique ? 0u : 4u) || d.KeyFieldCount != scan.Entries)
      return bad;
    if (Pages && (!IsValidIndexPageNumber(h.RootPages[static_cast<size_t>(s)], c.PagesUsed) ||
                  !IsValidIndexPageNumber(h.DataRootPages[static_cast<size_t>(s)], c.PagesUsed)))
      return bad;
  }
  const TIndexDefinition& t = defs[kTextIndexPos];
  // There is no lower bound here, unlike the other slots: a full-text index with an empty field
  // list and a count of 0 is sound. Its KeySize is a constant, so the scanned size is not
  // compared.
  if (t.KeyFieldCount > kMaxKeyFields || !IsTextIndexDefinition(t)) return bad;
  const TScan scan = ScanKeyFields(t, c, true);
  if (!scan.Valid || t.KeyFieldCount != scan.Entries) return bad;
  if (Pages && (!IsValidIndexPageNumber(h.RootPages[kTextIndexPos], c.PagesUsed) ||
                !IsValidIndexPageNumber(h.DataRootPages[kTextIndexPos], c.PagesUsed)))
    return bad;
  return 0;
}

}  // namespace

uint16_t CheckIndexDefinitions(const TIndexHeader& Header, const TIndexDefinitions& Definitions,
                               const TIndexCheckContext& Context) {
  return CheckSlots(Header, Definitions, Context, false);
}

uint16_t CheckIndexHeader(const TIndexHeader& Header, const TIndexDefinitions& Definitions,
                          const TIndexCheckContext& Context) {
  return CheckSlots(Header, Definitions, Context, true);
}

namespace {

// Holds references to everything it is given, the log function included, so it must not outlive
// the call that made it. valid_ only ever falls to false, so an object serves one run.
class TRepair {
 public:
  TRepair(TIndexHeader& h, TIndexDefinitions& defs, const TIndexCheckContext& c, bool verifyOnly,
          const std::function<void(const std::string&)>& log)
      : h_(h), defs_(defs), c_(c), fix_(!verifyOnly), log_(log) {}

  bool Run() {
    if (!IsValidIndexPageNumber(h_.NextFreePage, c_.PagesUsed))
      Finding("Invalid free index page pointer", "", true);
    const int32_t count = std::min<int32_t>(h_.IndexCount, kMaxSecondaryIndexes);
    for (int32_t s = 0; s <= count; ++s) RepairSlot(s, count);
    RepairTextSlot();
    return valid_;
  }

 private:
  // One log line: Text, then Fixed when repairing. Counts makes the answer
  // False.
  void Finding(const std::string& text, const std::string& fixed, bool counts) {
    std::string line = text;
    if (fix_) line += ", error fixed" + fixed;
    // An empty log function is allowed; the finding still counts.
    if (log_) log_(Cut(line, kMaxLogLine));
    if (counts) valid_ = false;
  }

  void RepairName(int32_t s, int32_t count) {
    TIndexDefinition& d = defs_[static_cast<size_t>(s)];
    std::string trimmed = TrimText(d.IndexName);
    // The name as stored must pass the check's rule too, so that a repaired
    // name opens.
    if (!NameStartsWell(trimmed) || !NameStartsWell(d.IndexName)) {
      Finding("Invalid index name for index " + d.IndexName, "", true);
      // Both copies take the new name, so the tests below judge it and not the old one. The cut
      // follows the prefix, so a name already at full length loses its last character.
      if (fix_) trimmed = d.IndexName = Cut("_" + trimmed, kMaxIndexNameLength);
    }
    if (trimmed.size() > kMaxIndexNameLength) {
      Finding("Invalid index name (too long) for index " + d.IndexName, "", true);
      if (fix_) trimmed = d.IndexName = Cut(trimmed, kMaxIndexNameLength);
    }
    for (int32_t j = 1; j <= count; ++j) {
      // Both names are compared trimmed, so two that differ only in outer blanks count as
      // duplicates.
      if (j == s || !SameName(TrimText(defs_[static_cast<size_t>(j)].IndexName), trimmed))
        continue;
      Finding("Duplicate index name for index " + d.IndexName, "", true);
      // Slots are mended in turn, so of two slots named A the first becomes _A and the second then
      // finds no clash. When only verifying, both are reported.
      if (fix_) d.IndexName = Cut("_" + trimmed, kMaxIndexNameLength);
      break;
    }
  }

  // Reads the key field list, reporting (and, when repairing, removing)
  // every entry that names no field the index may use. Answers the counted
  // bytes and entries.
  TScan RepairKeyFields(TIndexDefinition& d, bool textIndex) {
    TScan scan;
    size_t i = 0;
    // Every removal takes one entry out; the bound only guards the loop.
    for (int guard = 0; i < kMaxKeyFields && guard < 4 * static_cast<int>(kMaxKeyFields); ++guard) {
      const uint16_t number = d.KeyFields[i];
      bool valid = true;
      if (number == 0) {
        if (i + 1 >= kMaxKeyFields || d.KeyFields[i + 1] == 0) break;
        valid = false;
      }
      const uint32_t bytes = valid ? EntryKeyBytes(c_, number, textIndex) : 0;
      if (bytes == 0) {
        Finding("Invalid field number " + std::to_string(number) + " in index " + d.IndexName,
                " and field removed from index", true);
        if (fix_) {
          // Closes the gap in both arrays, so each descending flag stays with its field. The index
          // i is not advanced, as the entry moved into its place must be examined next: 3, 0, 5
          // becomes 3, 5.
          std::copy(d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i) + 1, d.KeyFields.end(),
                    d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i));
          d.KeyFields[kMaxKeyFields - 1] = 0;
          std::copy(d.KeyDescendingFields.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    d.KeyDescendingFields.end(),
                    d.KeyDescendingFields.begin() + static_cast<std::ptrdiff_t>(i));
          d.KeyDescendingFields[kMaxKeyFields - 1] = 0;
        } else {
          // Stepping over the entry gives the same size and count as removing it would, so
          // verifying judges the later rules on the same figures.
          ++i;
        }
        continue;
      }
      scan.Size += bytes;
      ++scan.Entries;
      ++i;
    }
    return scan;
  }

  void RepairCountAndPages(TIndexDefinition& d, int32_t s, const TScan& scan) {
    if (d.KeyFieldCount != scan.Entries) {
      Finding("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " +
                  d.IndexName,
              "", true);
      if (fix_) d.KeyFieldCount = static_cast<uint8_t>(scan.Entries);
    }
    if (!IsValidIndexPageNumber(h_.RootPages[static_cast<size_t>(s)], c_.PagesUsed))
      Finding("Invalid root page pointer for index " + d.IndexName, "", true);
    if (!IsValidIndexPageNumber(h_.DataRootPages[static_cast<size_t>(s)], c_.PagesUsed))
      Finding("Invalid data root page pointer for index " + d.IndexName, "", true);
  }

  void RepairSlot(int32_t s, int32_t count) {
    TIndexDefinition& d = defs_[static_cast<size_t>(s)];
    // Cleared first, also when only verifying, so that a mark left from before cannot get a sound
    // index deleted.
    d.RemoveIndex = false;
    if (s > 0) {
      RepairName(s, count);
    } else if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
      Finding("Invalid primary index definition", "", false);
      if (fix_) {
        // Without a first key field there is nothing to keep, so the whole definition is replaced;
        // otherwise the fields stay and only name and uniqueness are set. The steps below then
        // judge the result.
        if (d.KeyFields[0] == 0) {
          d = MakeAutoPrimaryIndexDefinition();
        } else {
          d.IndexName.clear();
          d.KeyUnique = true;
        }
      }
    }
    const TScan scan = RepairKeyFields(d, false);
    // Catches a list with no usable entry too, as its size is 0. The stored KeySize is then left
    // alone, since the slot is to be removed.
    if (!KeySizeInRange(scan.Size, c_.BufferSize)) {
      Finding("Invalid key size of " + std::to_string(scan.Size) + " for index " + d.IndexName,
              " and index removed", true);
      if (fix_) d.RemoveIndex = true;
    } else {
      const uint32_t expected = scan.Size + (d.KeyUnique ? 0u : 4u);
      if (d.KeySize != expected) {
        Finding("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName,
                "", true);
        if (fix_) d.KeySize = static_cast<uint16_t>(expected);
      }
    }
    RepairCountAndPages(d, s, scan);
  }

  void RepairTextSlot() {
    TIndexDefinition& d = defs_[kTextIndexPos];
    d.RemoveIndex = false;
    if (!IsTextIndexDefinition(d)) {
      Finding("Invalid index definition for index " + d.IndexName, "", false);
      // Only the fixed parts are set; the key fields stay and are judged next.
      if (fix_) {
        d.IndexName = kTextIndexName;
        d.KeySize = kTextIndexKeySize;
        d.KeyCompressionType = kcBoth;
        d.NoKeyStatistics = true;
      }
    }
    const TScan scan = RepairKeyFields(d, true);
    RepairCountAndPages(d, kTextIndexPos, scan);
  }

  TIndexHeader& h_;
  TIndexDefinitions& defs_;
  const TIndexCheckContext& c_;
  bool fix_;
  const std::function<void(const std::string&)>& log_;
  bool valid_ = true;
};

}  // namespace

bool RepairIndexHeader(TIndexHeader& Header, TIndexDefinitions& Definitions,
                       const TIndexCheckContext& Context, bool VerifyOnly,
                       const std::function<void(const std::string&)>& Log) {
  return TRepair(Header, Definitions, Context, VerifyOnly, Log).Run();
}

}  // namespace kormel
