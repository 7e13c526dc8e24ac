// Custom function declarations and the engine component's two function hooks.
#include "dataaccess/kormel_functions.h"

#include <algorithm>
#include <cstring>

#include "classlib/bcd.h"
#include "classlib/component.h"
#include "classlib/value_texts.h"
#include "dataaccess/field_type_mapping.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_params.h"
#include "engine/core/field_sizes.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

using namespace classlib;

namespace {

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";
constexpr const char* kFunctionNotFound = "Function '%s' not found";
constexpr const char* kNoResultType = "No function result type for function '%s'";
constexpr const char* kParamTypeMissing = "Function parameter data type missing for function '%s'";
// The 64 is written into the text and has to stay in step with TFunctionDefinition::kMaxParams,
// which BuildDefinitions tests against.
constexpr const char* kTooManyArguments = "Function '%s' has more than 64 parameters";
// The value buffer of a non-BLOB result: 512 characters and a NUL.
constexpr size_t kResultBufferSize = 513;

// The cast is unchecked, so the item must belong to a TKORMELFunctions. The result is null for an
// item in no collection, which callers test for first.
TKORMELFunctions* FunctionsOf(const TCollectionItem* item) {
  return static_cast<TKORMELFunctions*>(item->Collection());
}

// Climbs from the function to its collection, whose owner is the engine. A function that is null
// or stands in no collection has no engine to ask and may be changed freely.
void CheckInactiveFor(const TKORMELFunction* function) {
  if (function != nullptr && function->Collection() != nullptr)
    FunctionsOf(function)->CheckInactive();
}

}  // namespace

// ---- Arguments ----

void TKORMELFunctionParam::SetDataType(TFieldType Value) {
  // Comes before the check on purpose of the rule that setting the present value is no change: it
  // is accepted even while the engine is active.
  if (Value == FDataType) return;
  CheckInactiveFor(static_cast<TKORMELFunctionParams*>(Collection())->Owner());
  FDataType = Value;
  Changed(false);
}

void TKORMELFunctionParam::Assign(const TCollectionItem& Source) {
  const auto* param = dynamic_cast<const TKORMELFunctionParam*>(&Source);
  if (param == nullptr) return TCollectionItem::Assign(Source);
  // Unlike SetDataType, this refuses on an active engine even if both types are equal.
  CheckInactiveFor(static_cast<TKORMELFunctionParams*>(Collection())->Owner());
  FDataType = param->FDataType;
  Changed(false);
}

TKORMELFunctionParam* TKORMELFunctionParams::CreateFunctionParam(TFieldType DataType) {
  // Checked before Add(), so a refused call leaves no extra argument in the list.
  CheckInactiveFor(FOwner);
  auto* param = static_cast<TKORMELFunctionParam*>(Add());
  param->SetDataType(DataType);
  return param;
}

// Arguments are compared by position: the same types in another order are not equal.
bool TKORMELFunctionParams::IsEqual(const TKORMELFunctionParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->DataType() != Value.Items(i)->DataType()) return false;
  return true;
}

void TKORMELFunctionParams::Assign(const TKORMELFunctionParams& Value) {
  // Assigning a list to itself would otherwise empty it in Clear() before anything was copied.
  if (&Value == this) return;
  CheckInactiveFor(FOwner);
  // The check above has to precede Clear(), or a refusal would come after the old arguments were
  // lost. BeginUpdate and EndUpdate bracket the copy so that it counts as one change.
  BeginUpdate();
  Clear();
  for (int i = 0; i < Value.Count(); ++i) Add()->Assign(*Value.Items(i));
  EndUpdate();
}

// ---- Functions ----

TKORMELFunction::TKORMELFunction(TCollection* Collection)
    : TCollectionItem(Collection), FFunctionParams(std::make_unique<TKORMELFunctionParams>(this)) {}

TKORMELFunction::~TKORMELFunction() = default;

// Functions with the same name share one name and result type, those of the first such item. With
// "Calc" at index 0 and "calc" at index 3, Ref() of the latter gives item 0. An unnamed function,
// or one in no collection, refers to itself. The answer is cached until Update() drops it.
TKORMELFunction* TKORMELFunction::Ref() const {
  if (FFunctionRef == nullptr) {
    TKORMELFunction* first = nullptr;
    if (Collection() != nullptr && !FName.empty()) first = FunctionsOf(this)->FindFunction(FName);
    FFunctionRef = first != nullptr ? first : const_cast<TKORMELFunction*>(this);
  }
  return FFunctionRef;
}

void TKORMELFunction::SetName(const std::string& Value) {
  TKORMELFunction* ref = Ref();
  // This comparison is exact, so going from "calc" to "Calc" is a change although lookups treat
  // the two as the same name.
  if (Value == ref->FName) return;
  CheckInactiveFor(this);
  ref->FName = Value;
  Changed(false);
}

void TKORMELFunction::SetResultType(TFieldType Value) {
  TKORMELFunction* ref = Ref();
  // Reads and writes go to the first function of that name, so a new result type here holds for
  // its namesakes too.
  if (Value == ref->FResultType) return;
  CheckInactiveFor(this);
  ref->FResultType = Value;
  Changed(false);
}

void TKORMELFunction::SetParams(const TKORMELFunctionParams& Value) {
  // An equal list returns without a check and is accepted while the engine is active; a different
  // one is checked in Assign.
  if (FFunctionParams->IsEqual(Value)) return;
  FFunctionParams->Assign(Value);
}

std::string TKORMELFunction::DisplayName() const {
  return Name().empty() ? TCollectionItem::DisplayName() : Name();
}

void TKORMELFunction::Assign(const TCollectionItem& Source) {
  const auto* function = dynamic_cast<const TKORMELFunction*>(&Source);
  if (function == nullptr) return TCollectionItem::Assign(Source);
  CheckInactiveFor(this);
  // The result type goes in before the name. A newly added item has no name yet and is its own
  // Ref(), so the type lands on the item itself; once named, it could resolve to an earlier
  // namesake.
  SetResultType(function->ResultType());
  SetName(function->Name());
  FFunctionParams->Assign(function->Params());
}

void TKORMELFunctions::CheckInactive() const {
  // A list without an owner belongs to no engine and can be changed at any time.
  if (FOwner != nullptr && FOwner->Active()) DatabaseError(kEngineActive);
}

void TKORMELFunctions::Update(TCollectionItem* Item) {
  // Renaming, adding or removing one item can change which function comes first for a name, so all
  // cached references go, not just that of Item. One kept back could point to an item already
  // deleted.
  for (int i = 0; i < Count(); ++i) Items(i)->FFunctionRef = nullptr;
  TCollection::Update(Item);
}

TKORMELFunction* TKORMELFunctions::CreateFunction(TFieldType ResultType,
                                                  const std::string& FunctionName) {
  CheckInactive();
  auto* function = static_cast<TKORMELFunction*>(Add());
  // Once the name is set, Ref() can lead to an earlier function of that name, and SetResultType
  // then writes the type there.
  function->SetName(FunctionName);
  function->SetResultType(ResultType);
  return function;
}

// The first match wins and case is ignored; Ref() relies on this to find the item that stands for
// a name. It compares each item's own FName, so it does not call back into Ref().
TKORMELFunction* TKORMELFunctions::FindFunction(const std::string& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->FName, Value)) return Items(i);
  return nullptr;
}

TKORMELFunction* TKORMELFunctions::FunctionByName(const std::string& Value) const {
  TKORMELFunction* function = FindFunction(Value);
  // DatabaseErrorFmt throws, so callers never receive null from here.
  if (function == nullptr) DatabaseErrorFmt(kFunctionNotFound, Value);
  return function;
}

bool TKORMELFunctions::IsEqual(const TKORMELFunctions& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Name() != Value.Items(i)->Name() ||
        Items(i)->ResultType() != Value.Items(i)->ResultType())
      return false;
  return true;
}

void TKORMELFunctions::Assign(const TKORMELFunctions& Value) {
  if (&Value == this) return;
  // Checked before Clear(), so a refused assignment leaves the present list whole.
  CheckInactive();
  BeginUpdate();
  Clear();
  for (int i = 0; i < Value.Count(); ++i) Add()->Assign(*Value.Items(i));
  EndUpdate();
}

// Makes one definition per item in list order, overloads included. The first type without an
// engine counterpart throws, and then no list is returned at all.
std::vector<TFunctionDefinition> TKORMELFunctions::BuildDefinitions() const {
  std::vector<TFunctionDefinition> definitions;
  for (int i = 0; i < Count(); ++i) {
    const TKORMELFunction& function = *Items(i);
    TFunctionDefinition d;
    // Clears the unused argument pairs and the rest of the name, which would otherwise hold
    // whatever was on the stack.
    std::memset(&d, 0, sizeof d);
    const std::string name = function.Name();
    // A longer name is cut to fit the fixed field, but error messages still show it in full.
    d.SetName(name.substr(0, TFunctionDefinition::kMaxNameLength));
    const TEngineDataType result = FieldTypeToEngineType(function.ResultType());
    // A data type of 0 marks a field type that has no engine type.
    if (result.DataType == 0) DatabaseErrorFmt(kNoResultType, name);
    d.ResultType = result.DataType;
    d.ResultSubType = result.SubType;
    // The definition holds 64 argument pairs; more cannot be declared.
    if (function.Params().Count() > static_cast<int>(TFunctionDefinition::kMaxParams))
      DatabaseErrorFmt(kTooManyArguments, name);
    for (int p = 0; p < function.Params().Count(); ++p) {
      const TEngineDataType type = FieldTypeToEngineType(function.Params().Items(p)->DataType());
      if (type.DataType == 0) DatabaseErrorFmt(kParamTypeMissing, name);
      d.AddParam(type.DataType, type.SubType);
    }
    definitions.push_back(d);
  }
  return definitions;
}

// ---- Results ----

std::vector<uint8_t> ConvertFunctionResult(const TVariant& Result, uint8_t ResultType,
                                           uint8_t ResultSubType) {
  // An empty vector stands for no value. The same answer is given below when a value cannot be
  // converted.
  if (Result.IsClear()) return {};
  const bool text = Result.VarType() == TVarType::varString;
  if (ResultType == dtBlob) {
    if (!text) return {};
    const std::string bytes = Result.AsString();
    std::vector<uint8_t> value(bytes.begin(), bytes.end());
    // Memo text carries a closing NUL, other BLOBs do not: "abc" gives 4 bytes as a memo and 3
    // otherwise.
    if (ResultSubType == stMemo) value.push_back(0);
    return value;
  }
  const uint16_t targetSize = GetMaxValueSize(ResultType, ResultSubType);
  // The conversion works in place, so the buffer has to hold the larger of source and target. The
  // extra zero byte keeps a string ended even if it fills the rest: a target size of 20 gives 514
  // bytes.
  std::vector<uint8_t> buffer(std::max<size_t>(kResultBufferSize, targetSize) + 1, 0);
  uint8_t sourceType = 0;
  uint16_t sourceSize = 0;
  // Writes the value in the engine type nearest to the variant's own; ConvertValue then turns it
  // into the declared result type.
  switch (Result.VarType()) {
    case TVarType::varSmallint: case TVarType::varByte:
      sourceType = dtSmallInt, sourceSize = 2;
      PutLE16(buffer.data(), static_cast<uint16_t>(Result.AsInteger()));
      break;
    case TVarType::varInteger:
      sourceType = dtInteger, sourceSize = 4;
      PutLE32(buffer.data(), Result.AsInteger());
      break;
    case TVarType::varSingle: case TVarType::varDouble:
      sourceType = dtFloat, sourceSize = 8;
      PutLEDouble(buffer.data(), Result.AsDouble());
      break;
    case TVarType::varCurrency:
      sourceType = dtBCD, sourceSize = static_cast<uint16_t>(kBCDRecordSize);
      CurrencyToBCD(4, buffer.data(), Result.AsCurrency());
      break;
    case TVarType::varDate: {
      TTimeStamp stamp;
      // A date outside the range of a timestamp gives no value instead of an error.
      if (!TryDateTimeToTimeStamp(Result.AsDateTime(), stamp)) return {};
      sourceType = dtTimestamp, sourceSize = 8;
      // A timestamp is one count of milliseconds: Date 2 and Time 500 give 2 * 86400000 + 500 =
      // 172800500.
      PutLEDouble(buffer.data(), stamp.Date * 86400000.0 + stamp.Time);
      break;
    }
    case TVarType::varBoolean:
      sourceType = dtBoolean, sourceSize = 2;
      PutLE16(buffer.data(), Result.AsBoolean() ? 1 : 0);
      break;
    case TVarType::varString: {
      // At most 512 characters fit the value buffer.
      const std::string value = Result.AsString().substr(0, kResultBufferSize - 1);
      // The size includes the NUL: "abc" has 4, and a text of 600 characters is cut to 512 and has
      // 513.
      sourceType = dtString, sourceSize = static_cast<uint16_t>(value.size() + 1);
      std::memcpy(buffer.data(), value.data(), value.size());
      buffer[value.size()] = 0;
      break;
    }
    default:
      return {};
  }
  if (!ConvertValue(sourceType, sourceSize, 4, ResultType, targetSize, 4, buffer.data()))
    return {};
  // Fixed-size types return their full size. A string returns only its text and the NUL, so "abc"
  // gives 4 bytes whatever the declared maximum. The search stops one byte before the end, so
  // adding the NUL never goes past the buffer.
  size_t size = targetSize;
  if (ResultType == dtString)
    size = strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size() - 1) + 1;
  buffer.resize(size);
  return buffer;
}

// ---- The engine component's hooks ----

namespace {

// The definitions are built anew on each call, so they reflect the functions declared at that
// moment.
void GetFunctionsBridge(intptr_t clientData, std::vector<TFunctionDefinition>& definitions) {
  definitions = reinterpret_cast<TKORMELEngine*>(clientData)->Functions().BuildDefinitions();
}

void CustomFunctionBridge(intptr_t clientData, const std::string& functionName,
                          uint8_t paramCount, const TFieldDefinition* paramDefinitions,
                          const uint8_t* paramValues, uint8_t resultType, uint8_t resultSubType,
                          std::vector<uint8_t>& result) {
  auto* engine = reinterpret_cast<TKORMELEngine*>(clientData);
  // Cleared first, so that without a handler the engine gets an empty result and not an old one.
  result.clear();
  if (!engine->OnCustomFunction()) return;
  TKORMELParams params;
  params.LoadEngineParams(paramCount, paramDefinitions, paramValues);
  TVariant value;
  // The parameters are a local and last only for this call. A handler that leaves value unset
  // produces an empty result.
  engine->OnCustomFunction()(engine, functionName, params, value);
  result = ConvertFunctionResult(value, resultType, resultSubType);
}

}  // namespace

void RegisterGetFunctionsHook(TKORMELEngine& Engine) {
  // The engine object keeps the bare address of the component and hands it back to the bridge, so
  // the component must stay at that address as long as the hook is set.
  Engine.Handle()->SetGetCustomFunctionsCallback(reinterpret_cast<intptr_t>(&Engine),
                                                 GetFunctionsBridge);
}

void RegisterCustomFunctionHook(TKORMELEngine& Engine, bool Assigned) {
  if (Assigned)
    Engine.Handle()->SetCustomFunctionCallback(reinterpret_cast<intptr_t>(&Engine),
                                               CustomFunctionBridge);
  else
    Engine.Handle()->SetCustomFunctionCallback(0, nullptr);
}

void TKORMELEngine::SetFunctions(const TKORMELFunctions& Value) { functions_->Assign(Value); }

void TKORMELEngine::SetOnCustomFunction(TCustomFunctionEvent Handler) {
  // Stored before registering, since the bridge fetches the handler from the component at each
  // call. An empty handler removes the hook.
  on_custom_function_ = std::move(Handler);
  RegisterCustomFunctionHook(*this, static_cast<bool>(on_custom_function_));
}

}  // namespace kormel
