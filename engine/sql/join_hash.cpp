// The automatic hash over a join target's rows (join_hash.h).
#include "engine/sql/join_hash.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/core/data_table.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

std::atomic<size_t> g_budget{size_t{64} << 20};

// Bookkeeping beside a row's copy and key: its chain link, and a share of
// the key's map node.
constexpr size_t kRowOverhead = 48;

TSourceTable* SourceTableOf(TExpObject* object) {
  if (object == nullptr) return nullptr;
  if (&typeid(*object) == &typeid(TSourceTable)) return static_cast<TSourceTable*>(object);
  return dynamic_cast<TSourceTable*>(object);
}

// Where the columns of a subtree come from.
enum class TSideKind { kNone, kTarget, kOuter, kMixed, kForeign };

TSideKind Combine(TSideKind a, TSideKind b) {
  if (a == TSideKind::kForeign || b == TSideKind::kForeign) return TSideKind::kForeign;
  if (a == TSideKind::kNone) return b;
  if (b == TSideKind::kNone || a == b) return a;
  return TSideKind::kMixed;
}

// Each column must be the target's or a table of stable (the tables whose
// row stays current while the target is read); a node that reads anything
// else (a sub-select's object) makes the subtree foreign.
TSideKind KindOf(const TExpToken* tree, const TSourceTable* target,
                 const std::vector<const TSourceTable*>& stable) {
  TSideKind kind = TSideKind::kNone;
  std::vector<const TExpToken*> work{tree};
  while (!work.empty()) {
    const TExpToken* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (n->TokenType == etFIELD) {
      const TSourceTable* table = SourceTableOf(n->DataSource);
      if (table == target)
        kind = Combine(kind, TSideKind::kTarget);
      else if (table != nullptr && std::find(stable.begin(), stable.end(), table) != stable.end())
        kind = Combine(kind, TSideKind::kOuter);
      else
        return TSideKind::kForeign;
    } else if (n->DataSource != nullptr) {
      return TSideKind::kForeign;
    }
    work.push_back(n->LeftExpToken.get());
    work.push_back(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments()) work.push_back(argument);
  }
  return kind;
}

bool KeyType(uint8_t type, int32_t localeID) {
  switch (type) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtDate:
    case dtTime:
      return true;
    case dtString:
      return localeID == 0;
    default:
      return false;
  }
}

size_t FixedSize(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtLargeInt:
      return 8;
    default:
      return 4;
  }
}

// A comparison of one of the target's columns with a constant of its
// type: decided by the target's row alone, and never an error.
bool IsTargetRowCondition(const TExpToken* n, const TSourceTable* target) {
  if (n->TokenType != etBINARY || n->TokenOperator < eoEQ || n->TokenOperator > eoLE) return false;
  const TExpToken* left = n->LeftExpToken.get();
  const TExpToken* right = n->RightExpToken.get();
  if (left == nullptr || right == nullptr) return false;
  if (left->TokenType != etFIELD) std::swap(left, right);
  return left->TokenType == etFIELD && SourceTableOf(left->DataSource) == target &&
         right->TokenType == etCONST && right->DataSource == nullptr &&
         right->ParamExpToken == nullptr && left->DataType == right->DataType &&
         left->DataType != dtBlob;
}

std::atomic<bool> g_check_every_candidate{false};
std::atomic<uint64_t> g_builds{0};

bool HoldsFunction(const TExpToken* tree) {
  std::vector<const TExpToken*> work{tree};
  while (!work.empty()) {
    const TExpToken* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (n->TokenType == etFUNC) return true;
    work.push_back(n->LeftExpToken.get());
    work.push_back(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments()) work.push_back(argument);
  }
  return false;
}

// Whether every condition that may narrow a join target's rows reads
// nothing but source columns, constants and the statement's parameters:
// then the same records and parameters give the same rows. A function may
// read a clock or another table, a sub-select its own tables, and a
// sub-select's own conditions may read the enclosing statement's row.
bool RowsFollowRecordsAndParameters(const TDataQuery& query) {
  if (!query.FSubQueries.empty() || query.Shape().SubSelectType == stSubSelect) return false;
  if (HoldsFunction(query.FWhereExpressionTokens) || HoldsFunction(query.FScanExpressionTokens))
    return false;
  for (const auto& table : query.JoinOrder().Tables()) {
    if (HoldsFunction(table->FJoinScanTokens) || HoldsFunction(table->FWhereRowTokens))
      return false;
    for (const auto& join : table->FJoins)
      if (HoldsFunction(join->FJoinTokens)) return false;
  }
  return true;
}

// Each parameter's type, NULL flag, size and value bytes, one after another.
std::vector<uint8_t> ParameterImage(const TQueryStatement* statement) {
  std::vector<uint8_t> image;
  if (statement == nullptr) return image;
  for (const TExpToken* parameter : statement->ConstantParameters()) {
    const int32_t size = std::clamp(parameter->DataSize(), 0, parameter->ValueBufferSize());
    const uint8_t head[6] = {parameter->DataType, parameter->IsNull,
                             static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    image.insert(image.end(), head, head + sizeof head);
    if (size > 0 && parameter->Value() != nullptr)
      image.insert(image.end(), parameter->Value(), parameter->Value() + size);
  }
  return image;
}
std::atomic<bool> g_keys_as_texts{false};

// Bytes of the packed key: each part's flag byte and value.
size_t PackedSize(uint8_t type) { return 1 + FixedSize(type); }

}  // namespace

bool SetJoinHashChecksEveryCandidate(bool on) { return g_check_every_candidate.exchange(on); }
bool SetJoinHashKeepsKeysAsTexts(bool on) { return g_keys_as_texts.exchange(on); }

// ---- packed keys ----

namespace {
// At most half full: a run of taken slots stays short.
size_t SlotsFor(size_t keys) {
  size_t capacity = 16;
  while (capacity < keys * 2) capacity *= 2;
  return capacity;
}
}  // namespace

size_t TJoinHash::TPackedKeys::BytesWithOneMore() const {
  return std::max(slots_.size(), SlotsFor(count_ + 1)) * sizeof(TSlot);
}

void TJoinHash::TPackedKeys::Reserve(size_t keys) {
  const size_t capacity = SlotsFor(keys);
  if (capacity <= slots_.size()) return;
  std::vector<TSlot> old = std::move(slots_);
  slots_.assign(capacity, TSlot{0, {UINT32_MAX, UINT32_MAX}});
  for (const TSlot& slot : old) {
    if (slot.ends.first == UINT32_MAX) continue;
    size_t at = Home(slot.key);
    while (slots_[at].ends.first != UINT32_MAX) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }
}

size_t TJoinHash::TPackedKeys::Home(uint64_t key) const {
  // Every bit of the key reaches the low bits taken: a part packed high
  // (a SMALLINT after an INTEGER) must spread keys whose low part is one
  // value, or they all start at one slot and a run grows with the rows.
  uint64_t mixed = key;
  mixed ^= mixed >> 33;
  mixed *= 0xFF51AFD7ED558CCDull;
  mixed ^= mixed >> 33;
  mixed *= 0xC4CEB9FE1A85EC53ull;
  mixed ^= mixed >> 33;
  return static_cast<size_t>(mixed) & (slots_.size() - 1);
}

std::pair<uint32_t, uint32_t>& TJoinHash::TPackedKeys::Insert(uint64_t key, uint32_t row,
                                                             bool& added) {
  if (slots_.empty() || (count_ + 1) * 2 > slots_.size()) Reserve(count_ + 1);
  size_t at = Home(key);
  for (;; at = (at + 1) & (slots_.size() - 1)) {
    TSlot& slot = slots_[at];
    if (slot.ends.first == UINT32_MAX) {
      slot.key = key;
      slot.ends = {row, row};
      ++count_;
      added = true;
      return slot.ends;
    }
    if (slot.key == key) {
      added = false;
      return slot.ends;
    }
  }
}

const std::pair<uint32_t, uint32_t>* TJoinHash::TPackedKeys::Find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  for (size_t at = Home(key);; at = (at + 1) & (slots_.size() - 1)) {
    const TSlot& slot = slots_[at];
    if (slot.ends.first == UINT32_MAX) return nullptr;
    if (slot.key == key) return &slot.ends;
  }
}

void TJoinHash::TPackedKeys::Clear() {
  std::vector<TSlot>().swap(slots_);
  count_ = 0;
}

size_t JoinHashBudget() { return g_budget.load(); }
size_t SetJoinHashBudget(size_t bytes) { return g_budget.exchange(bytes); }

TJoinHash::TJoinHash(TJoin& join, std::vector<TKeyPart> parts)
    : join_(join),
      query_(*join.FSourceTable->FDataQuery),
      target_(*join.FTargetTable),
      parts_(std::move(parts)) {}

std::unique_ptr<TJoinHash> TJoinHash::Plan(TJoin& join) {
  TDataQuery& query = *join.FSourceTable->FDataQuery;
  TSourceTable* target = join.FTargetTable;
  if (query.FQueryType != qtSelect || join.FJoinTokens == nullptr || target == nullptr ||
      target->FDataCursor == nullptr || target->FDataCursor->BlobFieldCount() > 0)
    return nullptr;
  // The owner and the owners above it: their rows stand while the target is
  // read, as the values a filter would bind.
  std::vector<const TSourceTable*> stable;
  for (const TSourceTable* at = join.FSourceTable; at != nullptr;) {
    if (std::find(stable.begin(), stable.end(), at) != stable.end()) break;
    stable.push_back(at);
    const TSourceTable* parent = nullptr;
    for (const auto& table : query.JoinOrder().Tables())
      for (const auto& edge : table->FJoins)
        if (edge->FTargetTable == at) parent = table;
    at = parent;
  }
  if (std::find(stable.begin(), stable.end(), target) != stable.end()) return nullptr;
  const TSideKind whole = KindOf(join.FJoinTokens, target, stable);
  if (whole == TSideKind::kForeign) return nullptr;

  std::vector<TKeyPart> parts;
  std::vector<TExpToken*> rowConditions;
  size_t conjunctCount = 0;
  std::vector<TExpToken*> conjuncts{join.FJoinTokens};
  while (!conjuncts.empty()) {
    TExpToken* n = conjuncts.back();
    conjuncts.pop_back();
    if (n->TokenType == etBINARY && n->TokenOperator == eoAND && n->LeftExpToken != nullptr &&
        n->RightExpToken != nullptr) {
      conjuncts.push_back(n->LeftExpToken.get());
      conjuncts.push_back(n->RightExpToken.get());
      continue;
    }
    // Every operand of the AND that is not a key's equality (IN, LIKE,
    // functions, anything) keeps the candidates checked.
    ++conjunctCount;
    if (n->TokenType != etBINARY) continue;
    if (IsTargetRowCondition(n, target)) rowConditions.push_back(n);
    if (n->TokenOperator != eoEQ || n->CaseInsensitive || n->LeftExpToken == nullptr ||
        n->RightExpToken == nullptr)
      continue;
    TExpToken* left = n->LeftExpToken.get();
    TExpToken* right = n->RightExpToken.get();
    const TSideKind lk = KindOf(left, target, stable);
    const TSideKind rk = KindOf(right, target, stable);
    TExpToken* targetSide = nullptr;
    TExpToken* outerSide = nullptr;
    if (lk == TSideKind::kTarget && rk == TSideKind::kOuter) {
      targetSide = left;
      outerSide = right;
    } else if (rk == TSideKind::kTarget && lk == TSideKind::kOuter) {
      targetSide = right;
      outerSide = left;
    } else {
      continue;
    }
    if (targetSide->DataType != outerSide->DataType ||
        !KeyType(targetSide->DataType, query.FLocaleID) || targetSide->CaseInsensitive ||
        outerSide->CaseInsensitive)
      continue;
    parts.push_back({targetSide, outerSide, targetSide->DataType});
  }
  if (parts.empty()) return nullptr;
  // Equal keys of the fixed-size types are equal values, and an equality
  // of equal values holds (NULL = NULL included): where the condition is
  // nothing but the keys' equalities, a candidate of the outer row's key
  // meets it.
  const bool keysDecide =
      conjunctCount == parts.size() &&
      std::all_of(parts.begin(), parts.end(),
                  [](const TKeyPart& part) { return part.DataType != dtString; });
  size_t packedSize = 0;
  for (const TKeyPart& part : parts)
    packedSize += part.DataType == dtString ? sizeof(uint64_t) + 1 : PackedSize(part.DataType);
  const bool packed = packedSize <= sizeof(uint64_t) && !g_keys_as_texts.load();
  auto hash = std::unique_ptr<TJoinHash>(new TJoinHash(join, std::move(parts)));
  hash->row_conditions_ = std::move(rowConditions);
  hash->keys_decide_ = keysDecide;
  hash->packed_ = packed;
  return hash;
}

std::unique_ptr<TJoinHash> TJoinHash::PlanRowCopies(TJoin& join) {
  TDataQuery& query = *join.FSourceTable->FDataQuery;
  TSourceTable* target = join.FTargetTable;
  if (query.FQueryType != qtSelect || join.FJoinTokens != nullptr || target == nullptr ||
      target->FWhereRowTokens == nullptr || target->FDataCursor == nullptr ||
      target->FDataCursor->BlobFieldCount() > 0)
    return nullptr;
  return std::unique_ptr<TJoinHash>(new TJoinHash(join, {}));
}

bool TJoinHash::AppendKey(const TKeyPart& part, const TExpToken& value, std::string& key) {
  if (value.IsNull) {
    key.push_back('\0');
    return true;
  }
  if (value.DataType != part.DataType || value.Value() == nullptr) return false;
  key.push_back('\1');
  const auto* bytes = reinterpret_cast<const char*>(value.Value());
  if (part.DataType == dtString) {
    // The text as the comparison reads it: up to its NUL.
    const size_t capacity = static_cast<size_t>(std::max(value.ValueBufferSize(), 0));
    const size_t length = strnlen(bytes, capacity);
    key.append(bytes, length);
    key.push_back('\0');
    return true;
  }
  const size_t size = FixedSize(part.DataType);
  if (static_cast<size_t>(std::max(value.ValueBufferSize(), 0)) < size) return false;
  key.append(bytes, size);
  return true;
}

bool TJoinHash::KeyOf(bool targetSide, std::string& key) {
  key.clear();
  const intptr_t client = reinterpret_cast<intptr_t>(&query_);
  for (const TKeyPart& part : parts_) {
    TExpToken* side = targetSide ? part.TargetSide : part.OuterSide;
    EvaluateExpression(side, nullptr, client, &TDataQuery::ReadSourceField,
                       static_cast<uint32_t>(query_.FLocaleID));
    if (!AppendKey(part, *side, key)) return false;
  }
  return true;
}

bool TJoinHash::PackedKeyOf(bool targetSide, uint64_t& key) {
  const intptr_t client = reinterpret_cast<intptr_t>(&query_);
  uint8_t bytes[sizeof(uint64_t)] = {};
  size_t at = 0;
  for (const TKeyPart& part : parts_) {
    const size_t size = FixedSize(part.DataType);
    const TNumericProgram::TColumnPlace& place = targetSide ? part.TargetPlace : part.OuterPlace;
    if (place.Record != nullptr && place.Offset + 1 + size <= place.Record->size()) {
      // The flag byte, then the value: what the column's load would give.
      const uint8_t* column = place.Record->data() + place.Offset;
      if (column[0] != 0) {
        bytes[at] = 1;
        std::memcpy(bytes + at + 1, column + 1, size);
      }
      at += 1 + size;
      continue;
    }
    TExpToken* side = targetSide ? part.TargetSide : part.OuterSide;
    EvaluateExpression(side, nullptr, client, &TDataQuery::ReadSourceField,
                       static_cast<uint32_t>(query_.FLocaleID));
    if (!side->IsNull) {
      // As AppendKey: a value of another type, or short of its size, has
      // no key.
      if (side->DataType != part.DataType || side->Value() == nullptr ||
          static_cast<size_t>(std::max(side->ValueBufferSize(), 0)) < size)
        return false;
      bytes[at] = 1;
      std::memcpy(bytes + at + 1, side->Value(), size);
    }
    at += 1 + size;
  }
  std::memcpy(&key, bytes, sizeof key);
  return true;
}

void TJoinHash::PlaceKeyColumns() {
  if (!packed_) return;
  const intptr_t client = reinterpret_cast<intptr_t>(&query_);
  for (TKeyPart& part : parts_) {
    for (const bool targetSide : {true, false}) {
      const TExpToken& side = *(targetSide ? part.TargetSide : part.OuterSide);
      TNumericProgram::TColumnPlace& place = targetSide ? part.TargetPlace : part.OuterPlace;
      // A column whose stored value is shorter than its type's key, or of
      // another type than the part's, keeps going through the evaluator.
      if (side.TokenType != etFIELD || side.DataType != part.DataType ||
          !TDataQuery::PlaceSourceColumn(client, side, place) ||
          place.Size < FixedSize(part.DataType))
        place = {};
    }
  }
}

bool TJoinHash::Build() {
  TDataCursor& cursor = *target_.FDataCursor;
  if (target_.FCurRecordBuffer.size() != static_cast<size_t>(cursor.RecordSize()))
    target_.InitializeCurRecordBuffer();
  PlaceKeyColumns();
  record_size_ = target_.FCurRecordBuffer.size();
  uint8_t* buffer = target_.FCurRecordBuffer.data();
  const size_t budget = JoinHashBudget();
  size_t used = 0;
  bool fits = true;
  std::string key;
  // Room for every row of the view at once (within the budget): growing
  // step by step copies the rows again and touches fresh memory at each
  // step.
  const size_t expected =
      std::min<size_t>(static_cast<size_t>(std::max(cursor.RecordCount(), 0)),
                       budget / (record_size_ + kRowOverhead));
  // Copies without keys are of the rows a per-row condition kept, as a
  // rule a few: they grow as they come.
  if (!parts_.empty()) {
    copies_.reserve(expected * record_size_);
    next_.reserve(expected);
    // The keys' table grows as keys come: a row condition may keep few of
    // the rows, and a table sized for all would be written whole.
  }
  uint64_t packedKey = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer) == 0) {
    if (TDataCursor::GetRecordStatus(buffer) != 0) continue;
    // A row its table's own WHERE refuses never enters the join, nor one
    // a comparison of the join condition's AND refuses on its own.
    if (!target_.PassesWhereRowCondition() || !PassesRowConditions()) continue;
    if (packed_ ? !PackedKeyOf(/*targetSide=*/true, packedKey)
                : !KeyOf(/*targetSide=*/true, key)) {
      fits = false;
      break;
    }
    used += record_size_ + (packed_ ? sizeof packedKey : key.size()) + kRowOverhead;
    if (used + (packed_ ? packed_keys_.BytesWithOneMore() : 0) > budget || rows_ >= UINT32_MAX - 1) {
      fits = false;
      break;
    }
    const auto row = static_cast<uint32_t>(rows_++);
    copies_.insert(copies_.end(), buffer, buffer + record_size_);
    if (parts_.empty()) continue;
    next_.push_back(UINT32_MAX);
    bool added = false;
    std::pair<uint32_t, uint32_t>& ends =
        packed_ ? packed_keys_.Insert(packedKey, row, added)
                : [&]() -> std::pair<uint32_t, uint32_t>& {
                    const auto emplaced = keys_.try_emplace(key, row, row);
                    added = emplaced.second;
                    return emplaced.first->second;
                  }();
    if (!added) {
      next_[ends.second] = row;
      ends.second = row;
    }
  }
  std::memset(buffer, 0, record_size_);
  g_builds.fetch_add(1, std::memory_order_relaxed);
  if (!fits) {
    rows_ = 0;
    std::vector<uint8_t>().swap(copies_);
    std::vector<uint32_t>().swap(next_);
    keys_.clear();
    packed_keys_.Clear();
    built_from_ = {};
    return false;
  }
  built_from_ = CurrentSources();
  return true;
}

uint64_t TJoinHash::BuildCount() { return g_builds.load(std::memory_order_relaxed); }

TJoinHash::TBuiltFrom TJoinHash::CurrentSources() const {
  TBuiltFrom now;
  TDataTable* table = target_.FDataCursor != nullptr ? target_.FDataCursor->DataTable() : nullptr;
  now.Keepable = table != nullptr && RowsFollowRecordsAndParameters(query_);
  if (!now.Keepable) return now;
  now.Table = table;
  now.Stamps[0] = table->LastDataUpdateStamp();
  now.Stamps[1] = table->LastIndexUpdateStamp();
  now.Stamps[2] = table->LastBlobUpdateStamp();
  // Every change of a cached data block moves it (a write by any cursor of
  // the process, committed or not, and the cache's discarding after
  // another process's change): the stamps alone move only when a header
  // is written.
  now.DataGeneration = table->DataFile().BlockGeneration();
  now.Budget = JoinHashBudget();
  now.RecordSize = target_.FDataCursor->RecordSize();
  now.Parameters = ParameterImage(query_.FQueryStatement);
  return now;
}

bool TJoinHash::SamePlan(const TJoinHash& other) const {
  if (&join_ != &other.join_ || &target_ != &other.target_ || packed_ != other.packed_ ||
      keys_decide_ != other.keys_decide_ || row_conditions_ != other.row_conditions_ ||
      parts_.size() != other.parts_.size())
    return false;
  for (size_t n = 0; n < parts_.size(); ++n)
    if (parts_[n].TargetSide != other.parts_[n].TargetSide ||
        parts_[n].OuterSide != other.parts_[n].OuterSide ||
        parts_[n].DataType != other.parts_[n].DataType)
      return false;
  return true;
}

bool TJoinHash::HoldsRowsOf(const TJoinHash& fresh) {
  if (!built_from_.Keepable || !SamePlan(fresh) || !(CurrentSources() == built_from_))
    return false;
  // The programs were compiled against this execution's trees and
  // buffers; the next one compiles them again.
  compiled_.Clear();
  row_compiled_.clear();
  return true;
}

void TJoinHash::Probe() {
  candidates_.clear();
  all_rows_ = false;
  position_ = -1;
  uint64_t packedKey = 0;
  if (parts_.empty() || (packed_ ? !PackedKeyOf(/*targetSide=*/false, packedKey)
                                 : !KeyOf(/*targetSide=*/false, probe_key_))) {
    // A value of another type than the columns': no key tells its rows,
    // so every row is checked.
    all_rows_ = true;
    return;
  }
  const std::pair<uint32_t, uint32_t>* ends = nullptr;
  if (packed_) {
    ends = packed_keys_.Find(packedKey);
  } else {
    const auto at = keys_.find(probe_key_);
    if (at != keys_.end()) ends = &at->second;
  }
  if (ends == nullptr) return;
  for (uint32_t row = ends->first; row != UINT32_MAX; row = next_[row])
    candidates_.push_back(row);
}

void TJoinHash::Rewind(bool forward) {
  const size_t count = all_rows_ ? rows_ : candidates_.size();
  position_ = forward ? -1 : static_cast<ptrdiff_t>(count);
}

const uint8_t* TJoinHash::Step(bool forward) {
  const auto count = static_cast<ptrdiff_t>(all_rows_ ? rows_ : candidates_.size());
  position_ += forward ? 1 : -1;
  if (position_ < 0 || position_ >= count) {
    position_ = position_ < 0 ? -1 : count;
    return nullptr;
  }
  const size_t row = all_rows_ ? static_cast<size_t>(position_)
                               : candidates_[static_cast<size_t>(position_)];
  return copies_.data() + row * record_size_;
}

bool TJoinHash::PassesRowConditions() {
  const intptr_t client = reinterpret_cast<intptr_t>(&query_);
  const auto locale = static_cast<uint32_t>(query_.FLocaleID);
  if (row_compiled_.size() != row_conditions_.size()) {
    row_compiled_.clear();
    for (size_t n = 0; n < row_conditions_.size(); ++n)
      row_compiled_.push_back(std::make_unique<TStatementRun::TCompiledCondition>());
  }
  for (size_t n = 0; n < row_conditions_.size(); ++n) {
    TExpToken* condition = row_conditions_[n];
    if (TDataQuery::FCompiledConditions) {
      if (TConditionProgram* program =
              row_compiled_[n]->For(condition, client, &TDataQuery::PlaceSourceColumn, locale)) {
        if (!program->Run()) return false;
        continue;
      }
    }
    EvaluateExpression(condition, nullptr, reinterpret_cast<intptr_t>(&query_),
                       &TDataQuery::ReadSourceField, static_cast<uint32_t>(query_.FLocaleID));
    if (condition->IsNull || condition->Value()[0] == 0) return false;
  }
  return true;
}

bool TJoinHash::Matches() {
  TExpToken* condition = join_.FJoinTokens;
  if (condition == nullptr) return true;
  // Every row is a candidate only where the outer values gave no key.
  if (keys_decide_ && !all_rows_ && !g_check_every_candidate.load()) return true;
  if (TDataQuery::FCompiledConditions) {
    if (TConditionProgram* program =
            compiled_.For(condition, reinterpret_cast<intptr_t>(&query_),
                          &TDataQuery::PlaceSourceColumn, static_cast<uint32_t>(query_.FLocaleID)))
      return program->Run();
  }
  EvaluateExpression(condition, nullptr, reinterpret_cast<intptr_t>(&query_),
                     &TDataQuery::ReadSourceField, static_cast<uint32_t>(query_.FLocaleID));
  return !condition->IsNull && condition->Value()[0] != 0;
}

}  // namespace kormel
