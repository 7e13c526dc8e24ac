// Zero-filled memory taken from the system by whole pages: the pages come
// zeroed and are backed only as they are first touched. For large tables
// that would otherwise be filled up front, touching every page at once.
// No huge pages are asked for: the system may then stall a fault to
// compact memory, which cost more than the pages saved.
#pragma once

#include <cstddef>

namespace kormel {

// Bytes of zeroes (Bytes > 0); nullptr when the system has none.
void* MapZeroedPages(size_t Bytes);
// Gives back what MapZeroedPages gave, with the same size.
void UnmapPages(void* Memory, size_t Bytes);

}  // namespace kormel
