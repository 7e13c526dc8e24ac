// The BLOB buffers a cursor holds open.
#include <algorithm>

#include "engine/cursor/data_cursor.h"

namespace kormel {

void TDataCursor::FreeAllBlobs(bool ForceFree, bool /*NoRemoteCall*/) {
  // Unsaved changes in a freed buffer are dropped on purpose: the record
  // they belonged to is not being posted.
  BlobBuffers.erase(std::remove_if(BlobBuffers.begin(), BlobBuffers.end(),
                                   [&](const std::unique_ptr<TBlobBuffer>& blob) {
                                     return ForceFree || blob->EngineAllocated;
                                   }),
                    BlobBuffers.end());
}

}  // namespace kormel
