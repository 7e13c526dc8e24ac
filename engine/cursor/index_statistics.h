// What the pages of one index of a cursor's table hold: the space its keys
// take and leave free, and a text dump of its pages (index_statistics.cpp).
// Each reads under the table's read lock and keeps the cursor's own index.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

class TDataCursor;

// Over the index at IndexPosToCheck (0 to IndexCount, or 31; 10022
// otherwise); all 0 for an index without keys. Leaves are external pages,
// the root and internal pages internal ones. Space taken: a leaf's
// compressed size when the index compresses keys, else keys x (KeySize +
// 4); an internal page's keys x (KeySize + 8). Free space: the page's key
// area less that.
void GetIndexSpaceStats(TDataCursor& Cursor, uint8_t IndexPosToCheck, int32_t& InternalCount,
                        int64_t& InternalSpace, int32_t& ExternalCount, int64_t& ExternalSpace,
                        int64_t& KeyCount);
void GetIndexFreeSpaceStats(TDataCursor& Cursor, uint8_t IndexPosToCheck,
                            int32_t& InternalCount, int64_t& InternalSpace,
                            int32_t& ExternalCount, int64_t& ExternalSpace);
// Every page from the root, each followed by its children in key order:
// a heading, the key count and page size, then each key's text (up to
// its first zero byte) and record or child page number, lines ending in
// CR LF. Empty for an index without keys; a page that cannot be read is
// left out with its children.
std::string DumpIndex(TDataCursor& Cursor, uint8_t IndexPosToDump);

}  // namespace kormel
