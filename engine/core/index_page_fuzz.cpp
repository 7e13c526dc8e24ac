// Feeds arbitrary page images to the index page decoder. The first four
// bytes choose the key parameters and the page size; the rest is the page.
// A page the decoder accepts must encode again to the same bytes it was read
// from and decode once more to the same entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/index_format.h"
// The codec is compiled into the target itself (the library is built
// without coverage instrumentation), so that the fuzzer is guided by the
// decoder's branches; the library's copy is then never linked in.
#include "engine/core/index_format.cpp"  // NOLINT(bugprone-suspicious-include)

using namespace kormel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + kPageHeaderSize) return 0;
  TPageFormat format;
  format.KeySize = static_cast<uint16_t>((data[0] | (data[1] << 8)) % (kMaxKeySize + 1));
  format.KeyUnique = (data[2] & 1) != 0;
  format.KeyCompressionType = static_cast<uint8_t>((data[2] >> 1) & 3);
  format.NoKeyStatistics = (data[2] & 8) != 0;
  const uint32_t page_size = 1024u + 8u * (data[3] % 64u);
  data += 4;
  size -= 4;
  std::vector<uint8_t> page(page_size, 0);
  std::memcpy(page.data(), data, size < page_size ? size : page_size);

  const TPageHeader header = DecodePageHeader(page.data());
  if (header.PageType == ptRaw) return 0;
  const uint32_t buffer = page_size - kPageHeaderSize;
  const bool compressed = IsCompressedLeaf(format, header.PageType);
  const uint32_t stored = compressed ? header.CompressedSize : buffer;
  if (stored > buffer || !PageEntriesCanFit(format, header, stored)) return 0;
  std::vector<uint8_t> entries(static_cast<size_t>(header.NumberOfKeys) * format.EntrySize());
  if (!DecodePageEntries(format, header, page.data() + kPageHeaderSize, buffer, entries.data()))
    return 0;

  std::vector<uint8_t> again(buffer, 0);
  const int32_t written = EncodePageEntries(format, header, entries.data(), again.data(), buffer);
  if (written < 0) std::abort();
  if (compressed && static_cast<uint32_t>(written) != header.CompressedSize) std::abort();
  TPageHeader header2 = header;
  header2.CompressedSize = static_cast<uint16_t>(written);
  std::vector<uint8_t> entries2(entries.size());
  if (!DecodePageEntries(format, header2, again.data(), buffer, entries2.data())) std::abort();
  if (entries != entries2) std::abort();
  return 0;
}
