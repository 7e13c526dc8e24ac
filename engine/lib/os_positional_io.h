// Positional reads and writes: the bytes at a given offset of an open file,
// without moving its file position, so that several users of one handle
// each keep their own position without a seek per access.
//
// Contract as for ReadOSFile and WriteOSFile (os_layer.h): the bytes moved,
// fewer than count only at the end of the file when reading; -1 on failure
// with the thread's last error set. Never raises.
#pragma once

#include <cstdint>

#include "engine/lib/os_layer.h"

namespace kormel {

int64_t ReadOSFileAt(THandle handle, int64_t position, void* buffer, int64_t count);
int64_t WriteOSFileAt(THandle handle, int64_t position, const void* buffer, int64_t count);

}  // namespace kormel
