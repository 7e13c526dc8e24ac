// The sorted build of one index over a table's records.
#include <algorithm>
#include <atomic>

#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"

namespace kormel {

namespace {
std::atomic<bool> key_by_key_builds{false};
}  // namespace

void SetKeyByKeyIndexBuilds(bool Value) { key_by_key_builds.store(Value); }
bool KeyByKeyIndexBuilds() { return key_by_key_builds.load(); }

std::vector<TRefusedKey> BuildIndexFromRecords(TDataCursor& Cursor) {
  std::vector<TRefusedKey> refused;
  TBTree& tree = Cursor.Tree();
  TSortedKeys keys(tree.Compare());
  TKeyBuffer key{};
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  uint16_t last_reported = 0;
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!Cursor.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { Cursor.ReturnRecord(record); });
    if (record->Status() != rsDeleted) {
      try {
        Cursor.GetKeyValues(record->Buffer(), key.data());
        keys.Add(key.data(), n);
      } catch (const EKORMELEngineError& error) {
        refused.push_back({n, error.ErrorCode, error.what()});
      } catch (const std::exception& error) {
        refused.push_back({n, 0, error.what()});
      }
    }
    const auto percent = static_cast<uint16_t>((static_cast<int64_t>(n) * 100 + slots / 2) / slots);
    if (percent >= last_reported + Cursor.ProgressPercent()) {
      Cursor.DoProgress(percent);
      last_reported = percent;
    }
  }
  if (last_reported != 100) Cursor.DoProgress(100);
  keys.Finish();

  const bool unique = Cursor.KeyUnique();
  const uint16_t key_size = tree.KeySize();
  const size_t gathered = refused.size();
  TBulkTreeWriter writer(tree);
  TKeyBuffer previous{};
  bool any = false;
  const uint8_t* at = nullptr;
  int32_t n = 0;
  while (keys.Next(at, n)) {
    // Equal keys of a unique index come in record-number order: the first
    // went in, as it would have key by key; the others are refused.
    if (unique && any && tree.Compare().Compare(previous.data(), at) == 0) {
      TRefusedKey lost{n, KORMEL_KEYVIOL, {}};
      try {
        Cursor.RaiseKeyViolation();
      } catch (const EKORMELEngineError& error) {
        lost.Message = error.what();
      }
      refused.push_back(std::move(lost));
      continue;
    }
    writer.Append(at, n);
    std::copy_n(at, key_size, previous.data());
    any = true;
  }
  Cursor.SetRootPageNumber(writer.Finish());
  if (gathered != refused.size()) {
    auto by_record = [](const TRefusedKey& A, const TRefusedKey& B) {
      return A.RecordNumber < B.RecordNumber;
    };
    std::sort(refused.begin() + static_cast<std::ptrdiff_t>(gathered), refused.end(), by_record);
    std::inplace_merge(refused.begin(), refused.begin() + static_cast<std::ptrdiff_t>(gathered),
                       refused.end(), by_record);
  }
  return refused;
}

}  // namespace kormel
