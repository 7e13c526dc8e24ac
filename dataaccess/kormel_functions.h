// Custom function declarations: the engine component's Functions collection.
//
// Each function names itself, its result type and its arguments' types as
// field types. When the engine activates it reads the collection into its
// list of definitions (through the get-functions hook the engine component
// registers at construction); a declaration without result type, an
// argument without type or more than 64 arguments make the activation fail
// and the engine stays inactive. Declarations change only while the engine
// is inactive: every change raises "Cannot perform this operation when the
// engine is active" otherwise.
//
// Function reference: Name and ResultType of an item act on the first item
// of the collection with its name (the item itself without a name), so
// declarations of one name share the first one's result type. The reference
// is found on first use and forgotten whenever the collection changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/collection.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/variant.h"
#include "engine/core/engine_hooks.h"

namespace kormel {

class TKORMELEngine;
class TKORMELFunction;

class TKORMELFunctionParam : public classlib::TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  classlib::TFieldType DataType() const { return FDataType; }
  void SetDataType(classlib::TFieldType Value);
  void Assign(const classlib::TCollectionItem& Source) override;

 private:
  classlib::TFieldType FDataType = classlib::ftUnknown;
};

class TKORMELFunctionParams : public classlib::TCollection {
 public:
  explicit TKORMELFunctionParams(TKORMELFunction* Owner) : FOwner(Owner) {}
  TKORMELFunction* Owner() const { return FOwner; }
  TKORMELFunctionParam* Items(int Index) const {
    return static_cast<TKORMELFunctionParam*>(TCollection::Items(Index));
  }
  TKORMELFunctionParam* CreateFunctionParam(classlib::TFieldType DataType);
  // The same count and, pair by pair, the same types.
  bool IsEqual(const TKORMELFunctionParams& Value) const;
  // Replaces every argument with copies of Value's.
  void Assign(const TKORMELFunctionParams& Value);

 protected:
  classlib::TCollectionItem* NewItem() override { return new TKORMELFunctionParam(this); }

 private:
  TKORMELFunction* FOwner;
};

class TKORMELFunction : public classlib::TCollectionItem {
 public:
  explicit TKORMELFunction(classlib::TCollection* Collection);
  ~TKORMELFunction() override;

  const std::string& Name() const { return Ref()->FName; }
  void SetName(const std::string& Value);
  classlib::TFieldType ResultType() const { return Ref()->FResultType; }
  void SetResultType(classlib::TFieldType Value);
  TKORMELFunctionParams& Params() { return *FFunctionParams; }
  const TKORMELFunctionParams& Params() const { return *FFunctionParams; }
  void SetParams(const TKORMELFunctionParams& Value);
  std::string DisplayName() const override;
  // Result type, name and arguments of another function.
  void Assign(const classlib::TCollectionItem& Source) override;

 private:
  friend class TKORMELFunctions;
  TKORMELFunction* Ref() const;

  mutable TKORMELFunction* FFunctionRef = nullptr;
  std::string FName;
  classlib::TFieldType FResultType = classlib::ftUnknown;
  std::unique_ptr<TKORMELFunctionParams> FFunctionParams;
};

class TKORMELFunctions : public classlib::TCollection {
 public:
  explicit TKORMELFunctions(TKORMELEngine* Owner) : FOwner(Owner) {}
  TKORMELEngine* Engine() const { return FOwner; }
  TKORMELFunction* Items(int Index) const {
    return static_cast<TKORMELFunction*>(TCollection::Items(Index));
  }
  TKORMELFunction* CreateFunction(classlib::TFieldType ResultType,
                                  const std::string& FunctionName);
  // Without regard to case; FunctionByName raises "Function '%s' not found".
  TKORMELFunction* FindFunction(const std::string& Value) const;
  TKORMELFunction* FunctionByName(const std::string& Value) const;
  // The same count and, pair by pair, the same name (exactly) and result
  // type; the arguments are not compared.
  bool IsEqual(const TKORMELFunctions& Value) const;
  // Replaces every declaration with copies of Value's.
  void Assign(const TKORMELFunctions& Value);

  // "Cannot perform this operation when the engine is active" while it is.
  void CheckInactive() const;

  // The engine's definitions of the declarations, in order.
  std::vector<TFunctionDefinition> BuildDefinitions() const;

 protected:
  classlib::TCollectionItem* NewItem() override { return new TKORMELFunction(this); }
  void Update(classlib::TCollectionItem* Item) override;

 private:
  TKORMELEngine* FOwner;
};

class TKORMELParams;

// The custom-function hooks of the engine component (the get-functions hook
// is registered at construction; the call hook while OnCustomFunction is
// assigned).
void RegisterGetFunctionsHook(TKORMELEngine& Engine);
void RegisterCustomFunctionHook(TKORMELEngine& Engine, bool Assigned);

// The handler's result as an engine value of the declared type (empty for
// NULL): a BLOB result takes a text (a memo with a terminating zero); any
// other declared type takes the value by its kind and converts it; a kind
// without a conversion or a failed conversion gives NULL. A text result of
// a non-BLOB function is cut to 512 characters.
std::vector<uint8_t> ConvertFunctionResult(const classlib::TVariant& Result, uint8_t ResultType,
                                           uint8_t ResultSubType);

}  // namespace kormel
