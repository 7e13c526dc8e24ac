// The full-text index parameters of a table (stop words, space and include
// characters): the cursor's copy, and their stored form in the index file.
//
// Stored form: a chain of raw pages starting at slot 31's data-root page
// (0: none, the engine's defaults apply), linked by RightNumber, each used
// from offset 0 of its data area. One little-endian byte stream runs over
// the chain: the word count, each word as a 32-bit length and its bytes,
// then 32 and the space set, 32 and the include set. No item is split
// across pages: one that does not fit starts the next page. Nothing read
// from the chain is trusted: counts, lengths and links out of bounds, a
// page of another type or a chain longer than the file give 8965.
#include "engine/cursor/text_index_params.h"

#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr uint32_t kMaxStopWordLength = 255;
constexpr uint32_t kCharSetBytes = 32;

std::array<uint8_t, 32> SetBytes(const TCharSet& set) {
  std::array<uint8_t, 32> bytes{};
  for (size_t c = 0; c < 256; ++c)
    if (set[c]) bytes[c / 8] = static_cast<uint8_t>(bytes[c / 8] | (1u << (c % 8)));
  return bytes;
}

}  // namespace

const TTextIndexParams::TCharBits& TTextIndexParams::DefaultSpaceChars() {
  static const TCharBits bits = SetBytes(GetDefaultTextIndexSpaceChars());
  return bits;
}

const TTextIndexParams::TCharBits& TTextIndexParams::DefaultIncludeChars() {
  static const TCharBits bits = SetBytes(GetDefaultTextIndexIncludeChars());
  return bits;
}

void TTextIndexParams::BuildDefaultStopWords() const {
  defaults_pending_ = false;
  for (const std::string& word : DefaultStopWords()) stop_words_.Add(word);
}

void TDataCursor::GetTextIndexParams() {
  if (text_params_.Read()) return;
  ReadTextIndexParams();
  text_params_.MarkRead();
}

void TDataCursor::SetTextIndexParams(const TLocaleStringList* StopWords,
                                     const std::array<uint8_t, 32>& SpaceChars,
                                     const std::array<uint8_t, 32>& IncludeChars) {
  text_params_.Clear(static_cast<uint32_t>(LocaleID()));
  if (StopWords != nullptr)
    for (int n = 0; n < StopWords->Count(); ++n) text_params_.AddStopWord((*StopWords)[n]);
  text_params_.SetCharSets(SpaceChars, IncludeChars);
  text_params_.MarkRead();
  text_params_.MarkChanged();
}

void TDataCursor::ReadTextIndexParams() {
  text_params_.Clear(static_cast<uint32_t>(LocaleID()));
  if (DataRootPageNumber() == 0) {
    text_params_.UseDefaultStopWords();
    text_params_.SetCharSets(TTextIndexParams::DefaultSpaceChars(),
                             TTextIndexParams::DefaultIncludeChars());
    return;
  }
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  TPage* page = nullptr;
  TScopeGuard give_back([&] {
    if (page != nullptr) ReturnPage(page);
  });
  GetDataRootPage(page);
  const auto size = static_cast<uint32_t>(DataTable()->IndexPageBufferSize());
  int32_t pages_left = PhysicalPagesUsed();
  uint32_t offset = 0;
  // The next n bytes of the stream, on this page or the next.
  auto take = [&](uint32_t n) -> const uint8_t* {
    if (n > size) RaiseError(KORMEL_INDEXCORRUPT);
    if (offset + n > size) {
      const int32_t next = page->RightNumber();
      ReturnPage(page);
      page = nullptr;
      if (next < 1 || next > PhysicalPagesUsed() || --pages_left <= 0)
        RaiseError(KORMEL_INDEXCORRUPT);
      while (!FetchRawPage(next, page)) {
      }
      if (page->PageType() != ptRaw) RaiseError(KORMEL_INDEXCORRUPT);
      offset = 0;
    }
    if (static_cast<uint32_t>(page->BufferSize()) < offset + n) RaiseError(KORMEL_INDEXCORRUPT);
    const uint8_t* at = page->Buffer() + offset;
    offset += n;
    return at;
  };
  const auto count = static_cast<int32_t>(GetLE32(take(4)));
  if (count < 0) RaiseError(KORMEL_INDEXCORRUPT);
  for (int32_t n = 0; n < count; ++n) {
    const auto length = static_cast<int32_t>(GetLE32(take(4)));
    if (length < 0 || static_cast<uint32_t>(length) > kMaxStopWordLength)
      RaiseError(KORMEL_INDEXCORRUPT);
    const uint8_t* word = take(static_cast<uint32_t>(length));
    text_params_.AddStopWord(
        std::string(reinterpret_cast<const char*>(word), static_cast<size_t>(length)));
  }
  std::array<uint8_t, 32> space{};
  std::array<uint8_t, 32> include{};
  for (std::array<uint8_t, 32>* set : {&space, &include}) {
    const auto length = static_cast<int32_t>(GetLE32(take(4)));
    if (length < 0) RaiseError(KORMEL_INDEXCORRUPT);
    const uint8_t* bytes = take(static_cast<uint32_t>(length));
    std::memcpy(set->data(), bytes, std::min<size_t>(static_cast<size_t>(length), kCharSetBytes));
  }
  text_params_.SetCharSets(space, include);
  give_back.Release();
  unlock.Release();
}

void TDataCursor::WriteTextIndexParams() {
  if (!text_params_.Dirty()) return;
  WriteLockTable();
  TUnlockGuard unlock([&] { WriteUnlockTable(); });
  TPage* page = nullptr;
  TScopeGuard give_back([&] {
    if (page != nullptr) ReturnPage(page);
  });
  if (DataRootPageNumber() == 0) {
    AllocateRawPage(page);
    page->AllocateBuffer();
    SetDataRootPageNumber(page->Number);
  } else {
    GetDataRootPage(page);
  }
  const auto size = static_cast<uint32_t>(DataTable()->IndexPageBufferSize());
  if (static_cast<uint32_t>(page->BufferSize()) < size) page->AllocateBuffer();
  page->SetDirty(true);
  uint32_t offset = 0;
  auto put = [&](const void* bytes, uint32_t n) {
    n = std::min(n, size);
    if (offset + n > size) {
      const int32_t next = page->RightNumber();
      TPage* following = nullptr;
      if (next >= 1 && next <= PhysicalPagesUsed()) {
        while (!FetchRawPage(next, following)) {
        }
        if (following->PageType() != ptRaw) {
          ReturnPage(following);
          RaiseError(KORMEL_INDEXCORRUPT);
        }
      } else {
        AllocateRawPage(following);
      }
      if (static_cast<uint32_t>(following->BufferSize()) < size) following->AllocateBuffer();
      following->SetDirty(true);
      page->SetRightNumber(following->Number);
      ReturnPage(page);
      page = following;
      offset = 0;
    }
    std::memcpy(page->Buffer() + offset, bytes, n);
    offset += n;
  };
  auto put32 = [&](uint32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, value);
    put(bytes, 4);
  };
  const TLocaleStringList& words = text_params_.StopWords();
  put32(static_cast<uint32_t>(words.Count()));
  for (int n = 0; n < words.Count(); ++n) {
    const std::string& word = words[n];
    const auto length =
        static_cast<uint32_t>(std::min<size_t>({word.size(), kMaxStopWordLength, size}));
    put32(length);
    put(word.data(), length);
  }
  for (const std::array<uint8_t, 32>* set :
       {&text_params_.SpaceChars(), &text_params_.IncludeChars()}) {
    put32(kCharSetBytes);
    put(set->data(), kCharSetBytes);
  }
  give_back.Release();
  FlushBuffers({.ForceFlush = true, .ForceIndexHeader = true});
  text_params_.MarkWritten();
  unlock.Release();
}

}  // namespace kormel
