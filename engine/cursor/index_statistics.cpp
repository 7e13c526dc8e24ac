// What an index's pages hold: the space its keys take and leave free, and a
// text dump of its pages. All three walk the tree from its root through the
// shared walk that also frees an index's pages; no page number read from a
// page is trusted (a page met twice, or a descent past the level bound, is
// a damaged tree).
#include "engine/cursor/index_statistics.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

const char* PageHeading(uint8_t PageType) {
  switch (PageType) {
    case ptRoot:
      return "Root Page # ";
    case ptRootLeaf:
      return "Root/External Page # ";
    case ptLeaf:
      return "External Page # ";
    default:
      return "Internal Page # ";
  }
}

// Statistics' walk of index Pos under the read lock: Visit gets each page
// and the index's key size.
void WalkIndexForStats(TDataCursor& Cursor, uint8_t Pos,
                       const std::function<void(TPage&, int64_t)>& Visit) {
  if (Pos != kTextIndexPos && Pos > Cursor.IndexCount())
    Cursor.RaiseError(KORMEL_INVALIDINDEXNAME, {}, std::to_string(Pos));
  TUnlockGuard unlock([&] { Cursor.ReadUnlockTable(); });
  Cursor.ReadLockTable();
  TIndexPositionKeeper keep(Cursor);
  Cursor.SelectIndexPosition(Pos);
  const int64_t entry = Cursor.KeySize();
  TCursorInternals::ForEachIndexPage(
      Cursor, [&](TPage& page) { Visit(page, entry); }, /*SkipFailures=*/false);
  unlock.Release();
}

}  // namespace

void TDataCursor::ForEachIndexPage(const std::function<void(TPage&)>& Visit,
                                   bool SkipFailures) {
  const int32_t root = RootPageNumber();
  if (root == 0) return;
  std::set<int32_t> seen;
  std::vector<std::pair<int32_t, size_t>> stack{{root, 1}};
  while (!stack.empty()) {
    const auto [page_num, level] = stack.back();
    stack.pop_back();
    if (level > kMaxTreeLevels || !seen.insert(page_num).second) {
      if (SkipFailures) continue;
      RaiseError(KORMEL_INDEXCORRUPT);
    }
    TPage* page = nullptr;
    try {
      while (!FetchPage(page_num, page)) {
      }
    } catch (const std::exception&) {
      if (SkipFailures) continue;
      throw;
    }
    TScopeGuard give_back([&] { ReturnPage(page); });
    Visit(*page);
    if (IsLeafPageType(page->PageType())) continue;
    // Children in key order: the first is taken first.
    for (int32_t k = page->NumberOfKeys(); k >= 1; --k)
      stack.emplace_back(page->GetRecordNumber(k), level + 1);
  }
}

void GetIndexSpaceStats(TDataCursor& Cursor, uint8_t IndexPosToCheck, int32_t& InternalCount,
                        int64_t& InternalSpace, int32_t& ExternalCount, int64_t& ExternalSpace,
                        int64_t& KeyCount) {
  InternalCount = ExternalCount = 0;
  InternalSpace = ExternalSpace = KeyCount = 0;
  WalkIndexForStats(Cursor, IndexPosToCheck, [&](TPage& page, int64_t entry) {
    const int64_t keys = page.NumberOfKeys();
    if (IsLeafPageType(page.PageType())) {
      ++ExternalCount;
      KeyCount += keys;
      ExternalSpace += Cursor.KeyCompressionType() != kcNone ? page.CompressedSize() : keys * (entry + 4);
    } else {
      ++InternalCount;
      InternalSpace += keys * (entry + 8);
    }
  });
}

void GetIndexFreeSpaceStats(TDataCursor& Cursor, uint8_t IndexPosToCheck,
                            int32_t& InternalCount, int64_t& InternalSpace,
                            int32_t& ExternalCount, int64_t& ExternalSpace) {
  InternalCount = ExternalCount = 0;
  InternalSpace = ExternalSpace = 0;
  const int64_t buffer = Cursor.IndexPageBufferSize();
  WalkIndexForStats(Cursor, IndexPosToCheck, [&](TPage& page, int64_t entry) {
    const int64_t keys = page.NumberOfKeys();
    if (IsLeafPageType(page.PageType())) {
      ++ExternalCount;
      const bool compressed = Cursor.KeyCompressionType() != kcNone && keys > buffer / (entry + 4);
      ExternalSpace += buffer - (compressed ? page.CompressedSize() : keys * (entry + 4));
    } else {
      ++InternalCount;
      InternalSpace += buffer - keys * (entry + 8);
    }
  });
}

std::string DumpIndex(TDataCursor& Cursor, uint8_t IndexPosToDump) {
  if (IndexPosToDump != kTextIndexPos && IndexPosToDump > Cursor.IndexCount())
    Cursor.RaiseError(KORMEL_INVALIDINDEXNAME, {}, std::to_string(IndexPosToDump));
  TUnlockGuard unlock([&] { Cursor.ReadUnlockTable(); });
  Cursor.ReadLockTable();
  TIndexPositionKeeper keep(Cursor);
  Cursor.SelectIndexPosition(IndexPosToDump);
  const std::string line(30, '=');
  std::string text;
  // A page that cannot be read ends that page's part of the dump (its
  // children with it); the others are still dumped.
  TCursorInternals::ForEachIndexPage(
      Cursor,
      [&](TPage& page) {
        text += "\r\n\r\n" + std::string(PageHeading(page.PageType())) +
                std::to_string(page.Number);
        text += "\r\n" + line + "\r\nKey Count: " + std::to_string(page.NumberOfKeys()) +
                "\r\nTotal Page Size: " + std::to_string(page.CompressedSize()) + "\r\n" + line +
                "\r\n";
        for (int32_t k = 1; k <= page.NumberOfKeys(); ++k) {
          const auto* key = reinterpret_cast<const char*>(page.GetKey(k));
          text += std::string(key, strnlen(key, Cursor.KeySize())) + "\r\n\r\nRow/Page Pointer: " +
                  std::to_string(page.GetRecordNumber(k)) + "\r\n\r\n";
        }
      },
      /*SkipFailures=*/true);
  unlock.Release();
  return text;
}

}  // namespace kormel
