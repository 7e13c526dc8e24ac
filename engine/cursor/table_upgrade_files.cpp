// Upgrade of older tables: the index file and the BLOB file.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/cursor/table_upgrade.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/cursor/phase_progress.h"

namespace kormel {

using namespace older_format;

// Turns one stored definition into the current struct. In versions 0 to 2 the key size is a single
// byte, so the flags start one byte earlier (32 instead of 33) and no compression type is stored.
// Values out of range, or a key field that IsKeyField rejects, end in Corrupt.
TIndexDefinition TTableUpgrade::DecodeIndex(const uint8_t* image) const {
  const bool short_form = version_ <= 2;
  TIndexDefinition d;
  d.IndexName = OlderText(image + iIndexName, kMaxOlderIndexName);
  d.KeySize = short_form ? image[iKeySize] : GetLE16(image + iKeySize);
  d.KeyDescending = image[short_form ? iShortKeyDescending : iKeyDescending] != 0;
  d.KeyCaseInsensitive = image[short_form ? iShortKeyCaseInsensitive : iKeyCaseInsensitive] != 0;
  d.KeyUnique = image[short_form ? iShortKeyUnique : iKeyUnique] != 0;
  d.KeyCompressionType = short_form ? kcNone : image[iKeyCompressionType];
  d.KeyFieldCount = image[short_form ? iShortKeyFieldCount : iKeyFieldCount];
  // The field count must be checked before it bounds the loop: 16 fields of 2 bytes end at 54 + 32
  // = 86 in the long form and at 36 + 32 = 68 in the short one, inside the 120 and 76 bytes of a
  // definition.
  if (d.KeySize == 0 || d.KeySize > kMaxKeySize || d.KeyCompressionType > kcBoth ||
      d.KeyFieldCount == 0 || d.KeyFieldCount > kMaxOlderKeyFields)
    Corrupt(KORMEL_INDEXCORRUPT);
  const uint8_t* fields = image + (short_form ? iShortKeyFields : iKeyFields);
  for (uint8_t k = 0; k < d.KeyFieldCount; ++k) {
    d.KeyFields[k] = GetLE16(fields + 2 * k);
    if (!IsKeyField(d.KeyFields[k])) Corrupt(KORMEL_INDEXCORRUPT);
  }
  // The older format has one direction for the whole key, so each per-field flag takes it.
  d.KeyDescendingFields.fill(d.KeyDescending ? 1 : 0);
  return d;
}

// Builds the new index file in a temporary file. Only the definitions and the full-text parameter
// pages are carried over, no key pages. The header is written last because its ending page and
// text root depend on how many pages were copied.
void TTableUpgrade::ConvertIndexFile() {
  TEngineFile old(engine_.Files());
  OpenOlder(old, index_.Name);
  TScopeGuard close_old([&] { old.CloseFile(); });
  const size_t header_size = version_ >= 3 ? kIndexHeaderSizeLong : kIndexHeaderSizeShort;
  std::vector<uint8_t> image(header_size);
  if (old.ReadAt(0, image.data(), static_cast<int32_t>(header_size), true) !=
      static_cast<int32_t>(header_size))
    Corrupt(KORMEL_INDEXCORRUPT);
  Unscramble(image.data(), static_cast<uint32_t>(header_size), kScrambleKeyB);
  TIndexHeader header;
  header.UpdateStamp = GetLE32(image.data() + ihUpdateStamp);
  header.VersionNum = kTableFormatVersion;
  header.FileSignature = engine_.SignatureDigest();
  header.NextFreePage = 0;
  header.NextEndingPage = 1;
  header.IndexCount = image[ihIndexCount];
  // The count bounds what the loop below reads from the image. With 30 secondary indexes there are
  // 31 definitions, ending at 14 + 31 * 120 = 3734 of 4096 bytes, or at 14 + 31 * 76 = 2370 of
  // 2560.
  if (header.IndexCount > kMaxSecondaryIndexes) Corrupt(KORMEL_INDEXCORRUPT);
  const size_t definition_size = version_ >= 3 ? kIndexDefinitionSizeLong : kIndexDefinitionSizeShort;

  std::vector<TIndexDefinition> indexes(kIndexSlotCount);
  TPhaseProgress progress(c_, "Upgrading index definitions for " + table_, false);
  const bool auto_primary = version_ >= 3 && image[ihAutoPrimary] != 0;
  if (auto_primary) indexes[0] = MakeAutoPrimaryIndexDefinition();
  // Position 0 is the primary index and 1 to IndexCount are the secondary ones, hence the
  // inclusive bound. An automatic primary was filled in above, so the stored position 0 is then
  // skipped.
  for (uint8_t pos = auto_primary ? 1 : 0; pos <= header.IndexCount; ++pos) {
    indexes[pos] = DecodeIndex(image.data() + ihDefinitions + pos * definition_size);
    if (pos > 0) progress.Report(pos, header.IndexCount);
  }
  TIndexDefinition& text = indexes[kTextIndexPos];
  // The new file has a text index slot whatever the older version. Only version 5 stores key
  // fields and a parameter chain for it, and there a field count of 0 is accepted.
  text = MakeTextIndexDefinition();
  int32_t chain = 0;
  if (version_ == 5) {
    text.KeyFieldCount = image[ihTextKeyFieldCount];
    if (text.KeyFieldCount > kMaxOlderKeyFields) Corrupt(KORMEL_INDEXCORRUPT);
    for (uint8_t k = 0; k < text.KeyFieldCount; ++k) {
      text.KeyFields[k] = GetLE16(image.data() + ihTextKeyFields + 2 * k);
      if (!IsKeyField(text.KeyFields[k])) Corrupt(KORMEL_INDEXCORRUPT);
    }
    chain = GetLE32(image.data() + ihTextParamsPage);
  }
  if (header.IndexCount > 0) progress.Finish();

  TEngineFile temp(engine_.Files());
  CreateTemp(temp, index_, engine_.IndexTempExtension);
  TScopeGuard close_temp([&] { temp.CloseFile(); });
  std::vector<uint8_t> definitions(kIndexDefinitionsSize, 0);
  for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
    if (pos <= header.IndexCount || pos == kTextIndexPos)
      EncodeIndexDefinition(indexes[pos], definitions.data() + pos * kIndexDefinitionSize);
  Encipher(definitions.data(), static_cast<uint32_t>(definitions.size()));
  temp.WriteAt(static_cast<int64_t>(kIndexHeaderSize), definitions.data(),
               static_cast<int32_t>(definitions.size()));
  c_.DoLog("Index definitions of " + table_ + " upgraded to " "latest table version " +
           kUpgradeVersionText);
  const int32_t copied = chain != 0 ? CopyParameterPages(old, temp, chain) : 0;
  // Copied pages are numbered from 1 without gaps, so two pages give an ending page of 3 and the
  // chain starts at page 1.
  if (copied > 0) {
    header.NextEndingPage = copied + 1;
    header.DataRootPages[kTextIndexPos] = 1;
  }
  uint8_t header_image[kIndexHeaderSize];
  EncodeIndexHeader(header, header_image);
  Encipher(header_image, kIndexHeaderSize);
  temp.WriteAt(0, header_image, static_cast<int32_t>(kIndexHeaderSize));
  close_temp.Release();
  close_old.Release();
  index_.Converted = true;
}

// Copies the chain that starts at First and returns the number of pages written. Pages are stored
// in chain order: an older chain 5, 2 becomes pages 1 and 2, page 1 linking to 2 and page 2 to 0.
int32_t TTableUpgrade::CopyParameterPages(TEngineFile& Old, TEngineFile& New, int32_t First) {
  const int64_t pages_in_file = Old.GetSize() / static_cast<int64_t>(kPageSize) - 1;
  std::set<int32_t> seen;
  std::vector<uint8_t> page(kPageSize);
  int32_t copied = 0;
  for (int32_t number = First; number != 0;) {
    // A page met twice means a loop, which would otherwise keep this walk from ending.
    if (number < 1 || number > pages_in_file || !seen.insert(number).second)
      Corrupt(KORMEL_INDEXCORRUPT);
    Old.ReadAt(static_cast<int64_t>(number) * static_cast<int64_t>(kPageSize), page.data(),
               static_cast<int32_t>(kPageSize));
    Unscramble(page.data(), static_cast<uint32_t>(kPageSize), kScrambleKeyB);
    // The old link can be read only after unscrambling, and must be read before PutLE32 replaces
    // it.
    number = GetLE32(page.data() + kPageNextNumber);
    ++copied;
    // The pages move, so the link names the next page's new number.
    PutLE32(page.data() + kPageNextNumber, number != 0 ? copied + 1 : 0);
    Encipher(page.data(), static_cast<uint32_t>(kPageSize));
    New.WriteAt(kIndexFileHeaderSize + static_cast<int64_t>(copied - 1) * kPageSize, page.data(),
                static_cast<int32_t>(kPageSize));
  }
  return copied;
}

// Turns the two stored positions into block numbers without checking them against the file.
// ConvertBlobFile checks them itself, and FinishRepackedBlobFile replaces both.
TBlobHeader TTableUpgrade::ReadBlobHeader(TEngineFile& Old) {
  uint8_t image[kBlobHeaderSize];
  if (Old.ReadAt(0, image, static_cast<int32_t>(kBlobHeaderSize), true) !=
      static_cast<int32_t>(kBlobHeaderSize))
    Corrupt(KORMEL_MEMOCORRUPT);
  Unscramble(image, kBlobHeaderSize, kScrambleKeyB);
  TBlobHeader header;
  header.UpdateStamp = GetLE32(image + bhUpdateStamp);
  header.VersionNum = kTableFormatVersion;
  header.FileSignature = engine_.SignatureDigest();
  header.NextFreeBlock = BlockOfOffset(GetLE32(image + bhNextFreeBlock));
  header.NextEndingBlock = BlockOfOffset(GetLE32(image + bhNextEndingBlock));
  return header;
}

// Copies each block to the same block number in the new file, so chains and the free list keep
// their order and only the form of the links changes. The new block size must not be below the old
// one, since each old block is copied whole into its new slot.
void TTableUpgrade::ConvertBlobFile() {
  TEngineFile old(engine_.Files());
  OpenOlder(old, blob_.Name);
  TScopeGuard close_old([&] { old.CloseFile(); });
  TBlobHeader header = ReadBlobHeader(old);
  // NextEndingBlock is one past the last block: 1 means no blocks, and 14 means 13 blocks, which
  // at 96 bytes need 512 + 13 * 96 = 1760 bytes.
  const int64_t blocks = static_cast<int64_t>(header.NextEndingBlock) - 1;
  if (blocks < 0 || header.NextFreeBlock < 0 || header.NextFreeBlock > blocks ||
      old.GetSize() < static_cast<int64_t>(kBlobHeaderSize) + blocks * old_block_size_)
    Corrupt(KORMEL_MEMOCORRUPT);

  TEngineFile temp(engine_.Files());
  CreateTemp(temp, blob_, engine_.BlobTempExtension);
  TScopeGuard close_temp([&] { temp.CloseFile(); });
  WriteBlobHeader(temp, header);

  TPhaseProgress progress(c_, "Upgrading BLOB blocks for " + table_, false);
  const auto new_size = static_cast<size_t>(header_.BlobBlockSize);
  const auto old_size = static_cast<size_t>(old_block_size_);
  // At least one block per pass; with 0 the loop below would not advance for a block larger than
  // the copy chunk.
  const size_t per_chunk = std::max<size_t>(1, kUpgradeCopyChunk / old_size);
  std::vector<uint8_t> in(per_chunk * old_size);
  std::vector<uint8_t> out(per_chunk * new_size);
  int64_t done = 0;
  while (done < blocks) {
    const auto count = static_cast<size_t>(std::min<int64_t>(per_chunk, blocks - done));
    old.ReadAt(static_cast<int64_t>(kBlobHeaderSize) + done * static_cast<int64_t>(old_size),
               in.data(), static_cast<int32_t>(count * old_size));
    // The buffer still holds the enciphered blocks of the previous pass, and the copy below does
    // not reach the bytes past old_size in a larger block.
    std::fill(out.begin(), out.end(), 0);
    for (size_t k = 0; k < count; ++k) {
      uint8_t* from = in.data() + k * old_size;
      uint8_t* to = out.data() + k * new_size;
      // Header and data part are two scrambled runs.
      Unscramble(from, static_cast<uint32_t>(kBlockHeaderSize), kScrambleKeyB);
      Unscramble(from + kBlockHeaderSize, static_cast<uint32_t>(old_size - kBlockHeaderSize),
                 kScrambleKeyB);
      std::memcpy(to, from, old_size);
      TBlockHeader block = DecodeBlockHeader(from);
      block.PrevNumber = BlockOfOffset(block.PrevNumber);
      block.NextNumber = BlockOfOffset(block.NextNumber);
      EncodeBlockHeader(block, to);
      Encipher(to, static_cast<uint32_t>(new_size));
    }
    temp.WriteAt(static_cast<int64_t>(kBlobHeaderSize) + done * static_cast<int64_t>(new_size),
                 out.data(), static_cast<int32_t>(count * new_size));
    done += static_cast<int64_t>(count);
    progress.Report(done, blocks);
  }
  progress.Finish();
  c_.DoLog(std::to_string(blocks) + " BLOB blocks of " + table_ + " upgraded to " +
           "latest table version " + kUpgradeVersionText);
  close_temp.Release();
  close_old.Release();
  blob_.Converted = true;
}

// Gathers the content of the older chain at First, then writes it as consecutive blocks at the end
// of the new file and returns the first new number. A damaged link ends the gathering instead of
// raising an error, so the content read up to there is kept.
int32_t TTableUpgrade::RepackChain(int32_t First, int32_t Signature) {
  const int64_t old_blocks =
      (old_blob_.GetSize() - static_cast<int64_t>(kBlobHeaderSize)) / old_block_size_;
  const auto room = static_cast<size_t>(old_block_size_) - kBlockHeaderSize;
  std::vector<uint8_t> block(static_cast<size_t>(old_block_size_));
  std::vector<uint8_t> content;
  std::set<int32_t> seen;
  // -1 marks that no block has been read yet; the total length is taken from the first block
  // alone.
  int64_t total = -1;
  for (int32_t number = First; number != 0;) {
    if (number < 1 || number > old_blocks || !seen.insert(number).second) break;
    old_blob_.ReadAt(static_cast<int64_t>(kBlobHeaderSize) +
                         static_cast<int64_t>(number - 1) * old_block_size_,
                     block.data(), old_block_size_);
    Unscramble(block.data(), static_cast<uint32_t>(kBlockHeaderSize), kScrambleKeyB);
    Unscramble(block.data() + kBlockHeaderSize, static_cast<uint32_t>(room), kScrambleKeyB);
    const TBlockHeader header = DecodeBlockHeader(block.data());
    if (total < 0) total = std::max(header.TotalLength, 0);
    // The stored length is cut to the room in the block and to what the total still lacks, so the
    // insert stays inside the block buffer.
    const size_t part = std::min<size_t>({header.Length, room, static_cast<size_t>(total) - content.size()});
    content.insert(content.end(), block.begin() + kBlockHeaderSize,
                   block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + part));
    if (content.size() >= static_cast<size_t>(total)) break;
    number = BlockOfOffset(header.NextNumber);
  }
  const auto new_size = static_cast<size_t>(header_.BlobBlockSize);
  const size_t new_room = new_size - kBlockHeaderSize;
  const auto first = static_cast<int32_t>(blocks_written_ + 1);
  std::vector<uint8_t> out(new_size);
  size_t done = 0;
  // The body runs once even for empty content, so the returned number names a block that exists.
  // With a new_room of 86, 500 bytes would fill five blocks and put the last 70 in a sixth.
  do {
    const size_t part = std::min(new_room, content.size() - done);
    const auto number = static_cast<int32_t>(blocks_written_ + 1);
    TBlockHeader header;
    header.PrevNumber = number == first ? 0 : number - 1;
    header.NextNumber = done + part < content.size() ? number + 1 : 0;
    header.Length = static_cast<uint16_t>(part);
    if (number == first) {
      header.Signature = Signature;
      header.TotalLength = static_cast<int32_t>(content.size());
    }
    // The buffer holds the previous block in enciphered form, so a shorter last part needs it
    // zeroed.
    std::fill(out.begin(), out.end(), 0);
    EncodeBlockHeader(header, out.data());
    if (part > 0) std::memcpy(out.data() + kBlockHeaderSize, content.data() + done, part);
    Encipher(out.data(), static_cast<uint32_t>(new_size));
    new_blob_.WriteAt(static_cast<int64_t>(kBlobHeaderSize) +
                          static_cast<int64_t>(blocks_written_) * header_.BlobBlockSize,
                      out.data(), static_cast<int32_t>(new_size));
    ++blocks_written_;
    done += part;
  } while (done < content.size());
  return first;
}

// Belongs after the last RepackChain call, when blocks_written_ is final. Repacked blocks leave no
// gaps, so the free list is empty, and 12 blocks give an ending block of 13. The update stamp
// comes from the older header.
void TTableUpgrade::FinishRepackedBlobFile() {
  TBlobHeader header = ReadBlobHeader(old_blob_);
  header.NextFreeBlock = 0;
  header.NextEndingBlock = static_cast<int32_t>(blocks_written_ + 1);
  WriteBlobHeader(new_blob_, header);
  c_.DoLog(std::to_string(blocks_written_) + " BLOB blocks of " + table_ + " upgraded to " +
           "latest table version " + kUpgradeVersionText);
}

void TTableUpgrade::WriteBlobHeader(TEngineFile& File, const TBlobHeader& Header) {
  uint8_t image[kBlobHeaderSize];
  EncodeBlobHeader(Header, image);
  Encipher(image, kBlobHeaderSize);
  File.WriteAt(0, image, static_cast<int32_t>(kBlobHeaderSize));
  c_.DoLog("BLOB header of " + table_ + " upgraded to " "latest table version " +
           kUpgradeVersionText);
}

}  // namespace kormel
