/*
 * Keeps the nodes of an expression tree: each owns its children and a value buffer that, at the
 * minimum size, gets its memory at the first write. Size changes go through SetValueBufferSize,
 * and the copying and reading code relies on its rule that a buffer without memory is either empty
 * or exactly the minimum size. For custom functions a node describes its value in a flat form,
 * where long strings and BLOBs travel as a length and an id. The id leads back to the node through
 * a process-wide table under a mutex, and the destructor takes it out again.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/numbers.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {

// Ids of value buffers handed to custom functions. Never freed: a node may
// be destroyed during static destruction.
struct TValueHandles {
  // Guards both the map and last_id.
  std::mutex mutex;
  // The nodes are not owned here; each one removes its own entry when it is destroyed.
  std::unordered_map<uint32_t, const TExpToken*> by_id;
  uint32_t last_id = 0;
};

TValueHandles& ValueHandles() {
  static TValueHandles* handles = new TValueHandles;
  return *handles;
}

// Field names compare as the user's texts do: locale 0, without case.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  return CompareLocaleText(0, a, b, 0, /*case_insensitive=*/true) == 0;
}

}  // namespace

TExpToken::TExpToken() {
  // Asks for 513 bytes, which the buffer rule raises to the minimum.
  SetValueBufferSize(513);
}

TExpToken::~TExpToken() {
  // The lock must end with this block: deleting the children below runs this destructor for them,
  // and one with an id takes the same mutex, which is not recursive.
  if (value_handle_id_ != 0) {
    TValueHandles& handles = ValueHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    handles.by_id.erase(value_handle_id_);
  }
  SetValueBufferSize(0);
  // The subtree is taken apart without recursing and without allocating:
  // each node leaves its link for a list of nodes still to free, chained
  // through their UpperExpToken (a node about to go has no parent left to
  // point at), and loses its own children to the list before it is deleted.
  TExpToken* pending = nullptr;
  auto take_children = [&pending](TExpToken& node) {
    auto take = [&pending](std::unique_ptr<TExpToken>& link) {
      if (!link) return;
      TExpToken* child = link.release();
      child->UpperExpToken = pending;
      pending = child;
    };
    take(node.LeftExpToken);
    take(node.RightExpToken);
    for (std::unique_ptr<TExpToken>& argument : node.ArgumentExpTokens) take(argument);
  };
  take_children(*this);
  // A node has handed its children to the list before its delete, so the nested destructor finds
  // none and the call depth stays the same however deep the tree is.
  while (pending != nullptr) {
    TExpToken* node = pending;
    pending = node->UpperExpToken;
    take_children(*node);
    delete node;
  }
}

// Zero or less frees the buffer, a size up to the minimum gives exactly the minimum, and a larger
// one only ever grows it. A buffer of the minimum plus 500 stays as it is when asked for the
// minimum plus 100, but is cut to the minimum when asked for 10.
void TExpToken::SetValueBufferSize(int32_t size) {
  if (size <= 0) {
    std::free(value_);
    value_ = nullptr;
    value_buffer_size_ = 0;
    return;
  }
  if (size <= kMinValueBufferSize) {
    // A larger buffer is cut back; a missing one stays unallocated until
    // it is written to.
    if (value_ != nullptr && value_buffer_size_ > kMinValueBufferSize) {
      int64_t allocated = value_buffer_size_;
      if (!ResizeBuffer(kMinValueBufferSize, value_, allocated, /*allowShrink=*/true))
        RaiseEngineError(KORMEL_OSENOMEM);
    }
    value_buffer_size_ = kMinValueBufferSize;
    return;
  }
  if (size <= value_buffer_size_) return;
  // A minimum-size buffer may have no memory yet, so its recorded size counts as allocated only
  // when the pointer is set.
  int64_t allocated = value_ != nullptr ? value_buffer_size_ : 0;
  if (!ResizeBuffer(size, value_, allocated, /*allowShrink=*/false))
    RaiseEngineError(KORMEL_OSENOMEM);
  value_buffer_size_ = size;
}

// The writable access allocates a pending buffer, zero-filled. It returns nullptr when the buffer
// size is 0, and a later size change may move or free the memory, so the pointer must be fetched
// again after one.
uint8_t* TExpToken::Value() {
  if (value_ == nullptr && value_buffer_size_ > 0) {
    value_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(value_buffer_size_), 1));
    if (value_ == nullptr) RaiseEngineError(KORMEL_OSENOMEM);
  }
  return value_;
}

// Reading must not allocate, so a pending buffer reads as shared zeros. An array of the minimum
// size is enough because anything larger is allocated at once.
const uint8_t* TExpToken::Value() const {
  static const uint8_t kZeroBuffer[kMinValueBufferSize] = {};
  if (value_ == nullptr && value_buffer_size_ > 0) return kZeroBuffer;
  return value_;
}

// An unchanged size leaves the buffer alone. Changing to 0 frees it, so Value() then gives nullptr
// until a size is set again.
void TExpToken::SetDataSize(int32_t value) {
  if (value == data_size_) return;
  SetValueBufferSize(value);
  data_size_ = value;
}

// Copies the node without its subtree: the children and the value handle id of this node stay as
// they are. UpperExpToken is taken over too, but the parent is not made to point here; that link
// is the caller's to set.
void TExpToken::Copy(const TExpToken& other) {
  if (&other == this) return;
  TokenLiteral = other.TokenLiteral;
  TokenType = other.TokenType;
  TokenOperator = other.TokenOperator;
  OptimizeLevel = other.OptimizeLevel;
  OptimizeCount = other.OptimizeCount;
  OptimizeCost = other.OptimizeCost;
  Level = other.Level;
  FieldName = other.FieldName;
  FieldNumber = other.FieldNumber;
  SourceAlias = other.SourceAlias;
  DataSource = other.DataSource;
  SourceObject = other.SourceObject;
  CopyValue(other);
  PartialLength = other.PartialLength;
  CaseInsensitive = other.CaseInsensitive;
  Descending = other.Descending;
  UpperExpToken = other.UpperExpToken;
}

void TExpToken::CopyValue(const TExpToken& other) {
  if (&other == this) return;
  if (other.value_ == nullptr) {
    // No buffer, or a zero one not yet allocated: the same here.
    SetValueBufferSize(0);
    // Sets the size again without allocating, since a buffer without memory is never above the
    // minimum.
    SetValueBufferSize(other.value_buffer_size_);
  } else {
    // The rule never shrinks a large buffer, so fit it exactly first.
    if (value_buffer_size_ > other.value_buffer_size_) SetValueBufferSize(0);
    SetValueBufferSize(other.value_buffer_size_);
    std::memcpy(Value(), other.value_, static_cast<size_t>(other.value_buffer_size_));
  }
  IsNull = other.IsNull;
  InvalidValue = other.InvalidValue;
  DataType = other.DataType;
  SubType = other.SubType;
  // Set directly, because SetDataSize could resize or free the buffer just fitted to the other
  // node's.
  data_size_ = other.data_size_;
  DataDecimals = other.DataDecimals;
}

// Compares the two nodes alone; children are not visited, so equal trees need a walk by the
// caller.
bool TExpToken::Compare(const TExpToken& other) const {
  if (TokenType != other.TokenType || TokenOperator != other.TokenOperator) return false;
  if (!SameNameNoCase(FieldName, other.FieldName)) return false;
  if (CompareNamesText(SourceAlias, other.SourceAlias) != 0) return false;
  if (PartialLength != other.PartialLength || CaseInsensitive != other.CaseInsensitive ||
      Descending != other.Descending || DataType != other.DataType ||
      SubType != other.SubType || data_size_ != other.data_size_ ||
      DataDecimals != other.DataDecimals)
    return false;
  // Outside constants the buffer holds at most the result of an evaluation, which does not tell
  // one expression from another.
  if (TokenType != etCONST) return true;
  if (IsNull != other.IsNull) return false;
  // A size the buffers cannot hold (a node without a buffer) compares
  // what both have.
  int32_t count = data_size_;
  if (count > value_buffer_size_) count = value_buffer_size_;
  if (count > other.value_buffer_size_) count = other.value_buffer_size_;
  const uint8_t* a = Value();
  const uint8_t* b = other.Value();
  while (count > 0) {
    // The length is passed as 16 bits, so 70,000 bytes are compared as 65,535 and then 4,465.
    const uint16_t chunk = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
    if (CompareBytes(a, b, chunk, /*descending=*/false) != 0) return false;
    a += chunk;
    b += chunk;
    count -= chunk;
  }
  return true;
}

// Gives nullptr both for an index outside the list and for a slot that is empty.
TExpToken* TExpToken::GetArgument(int32_t index) const {
  if (index < 0 || index >= ArgumentCount()) return nullptr;
  return ArgumentExpTokens[static_cast<size_t>(index)].get();
}

// Replaces and destroys a node already in the slot. Index 2 on an empty list makes three slots,
// with 0 and 1 empty. The new node's UpperExpToken is not set here.
void TExpToken::SetArgument(int32_t index, std::unique_ptr<TExpToken> node) {
  if (index < 0) return;
  if (index >= ArgumentCount()) ArgumentExpTokens.resize(static_cast<size_t>(index) + 1);
  ArgumentExpTokens[static_cast<size_t>(index)] = std::move(node);
}

uint32_t TExpToken::ValueHandleId() const {
  if (value_handle_id_ != 0) return value_handle_id_;
  TValueHandles& handles = ValueHandles();
  std::lock_guard<std::mutex> lock(handles.mutex);
  // After the counter wraps, 0 is skipped because it means no id, and so are ids still held by
  // living nodes.
  do {
    ++handles.last_id;
  } while (handles.last_id == 0 || handles.by_id.count(handles.last_id) != 0);
  value_handle_id_ = handles.last_id;
  handles.by_id.emplace(value_handle_id_, this);
  return value_handle_id_;
}

// The lock covers the lookup, not the use of the result: the caller must know that the node
// outlives the pointer.
const TExpToken* TExpToken::FromValueHandleId(uint32_t id) {
  if (id == 0) return nullptr;
  TValueHandles& handles = ValueHandles();
  std::lock_guard<std::mutex> lock(handles.mutex);
  auto it = handles.by_id.find(id);
  return it == handles.by_id.end() ? nullptr : it->second;
}

bool IsCaseFunction(const TExpToken* node) {
  return node != nullptr && node->TokenType == etFUNC &&
         (node->TokenOperator == eoUPPER || node->TokenOperator == eoLOWER);
}

bool IsCaseFunctionOfField(const TExpToken* node) {
  return IsCaseFunction(node) && node->ArgumentCount() == 1 && node->GetArgument(0) != nullptr &&
         node->GetArgument(0)->TokenType == etFIELD;
}

bool IsTextSearchFunction(const TExpToken* node) {
  return node != nullptr && node->TokenType == etFUNC && node->TokenOperator == eoTEXTSEARCH;
}

// Judged by the declared size less the terminating NUL, not by the text present, so a short text
// in a large enough column still counts as long.
bool IsLongStringValue(const TExpToken& node) {
  return node.DataType == dtString && node.DataSize() - 1 > kMaxCustomFunctionStringLength;
}

uint8_t CustomFunctionDataType(const TExpToken& node) {
  return IsLongStringValue(node) ? dtBlob : node.DataType;
}

uint8_t CustomFunctionSubType(const TExpToken& node) {
  return IsLongStringValue(node) ? stMemo : node.SubType;
}

// The 8 bytes are the 4-byte length and 4-byte handle id that CopyCustomFunctionValue writes; the
// two must change together.
int32_t CustomFunctionDataSize(const TExpToken& node) {
  return IsLongStringValue(node) || node.DataType == dtBlob ? 8 : node.DataSize();
}

// dest needs room for CustomFunctionDataSize bytes. For a long string or BLOB the content stays in
// the node, which must therefore live as long as the id is used.
void CopyCustomFunctionValue(const TExpToken& node, uint8_t* dest) {
  const bool long_string = IsLongStringValue(node);
  if (long_string || node.DataType == dtBlob) {
    int32_t length;
    if (long_string) {
      // The text, not its capacity: the terminating NUL is no data.
      const int32_t limit = std::min(node.DataSize() - 1, node.ValueBufferSize());
      const void* nul = node.Value() ? std::memchr(node.Value(), 0, static_cast<size_t>(limit))
                                     : nullptr;
      length = nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - node.Value()) : limit;
    } else {
      // A memo's size includes its terminating NUL, which is left out; other BLOBs count in full.
      length = node.SubType == stMemo ? node.DataSize() - 1 : node.DataSize();
    }
    PutLE32(dest, length);
    PutLE32(dest + 4, node.ValueHandleId());
    return;
  }
  // When the buffer is shorter than DataSize the rest of dest is not written, so the caller should
  // hand over zeroed memory.
  const int32_t count = std::min(node.DataSize(), node.ValueBufferSize());
  if (count > 0) std::memcpy(dest, node.Value(), static_cast<size_t>(count));
}

}  // namespace kormel
