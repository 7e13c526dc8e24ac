// Zero-filled memory taken from the system by whole pages: the pages come
// zeroed and are backed only as they are first touched, in huge pages where
// the system grants them. For large tables probed at random, where filling
// them up front would touch every page at once and small pages would make
// each probe miss the address cache as well.
#pragma once

#include <cstddef>

namespace kormel {

// Bytes of zeroes (Bytes > 0); nullptr when the system has none.
void* MapZeroedPages(size_t Bytes);
// Gives back what MapZeroedPages gave, with the same size.
void UnmapPages(void* Memory, size_t Bytes);

}  // namespace kormel
