// Application-defined functions, called through the engine's hook.
//
// The parameters go over as a list of field descriptions and one value
// block: per argument a flag byte (1 value, 0 NULL) followed by the value in
// the form exp_token.h gives for custom functions (a long string or a BLOB as
// a length and a handle id). Names are "Param_<i>" for a value and
// "<table>_<column>_<i>" for a column, cut to 60 characters.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_format.h"
#include "engine/core/engine_hooks.h"
#include "engine/expr/evaluation_internal.h"
#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/operators_by_type.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

using namespace evaluation_internal;

namespace {

constexpr size_t kMaxParamNameLength = 60;

std::string TableNameOf(const TExpObject* source) {
  if (auto* table = dynamic_cast<const TExpSourceTableClient*>(source)) return table->TableName();
  if (auto* cursor = dynamic_cast<const TExpCursorClient*>(source)) return cursor->TableName();
  return std::string();
}

bool IsTableObject(const TExpObject* source) {
  return dynamic_cast<const TExpSourceTableClient*>(source) != nullptr ||
         dynamic_cast<const TExpCursorClient*>(source) != nullptr;
}

std::string ParamName(const TExpToken& node, const TExpToken& argument, uint32_t number) {
  std::string name;
  if (argument.TokenType != etFIELD) {
    name = "Param_" + std::to_string(number);
  } else {
    const std::string table =
        IsTableObject(node.DataSource) ? TableNameOf(argument.DataSource) : argument.SourceAlias;
    name = table + "_" + argument.FieldName + "_" + std::to_string(number);
  }
  if (name.size() > kMaxParamNameLength) name.resize(kMaxParamNameLength);
  return name;
}

// The hook's name of the function: the literal with a to z in capitals.
std::string HookName(const std::string& literal) {
  std::string name = literal.substr(0, 255);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The flag byte of a value written at value. A text loses its trailing
// blanks (not a fixed-length CHAR) and counts as NULL when nothing is left.
uint8_t FlagOf(const TExpToken& argument, uint8_t* value, int32_t size) {
  if (argument.IsNull) return 0;
  if (argument.DataType != dtString || IsLongStringValue(argument)) return 1;
  char* text = reinterpret_cast<char*>(value);
  size_t length = strnlen(text, static_cast<size_t>(std::max(0, size)));
  if (argument.SubType != stFixedChar)
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
  return length > 0 ? 1 : 0;
}

// The hook's answer as the node's value; a text keeps a terminating NUL.
void StoreAnswer(TExpToken& node, const std::vector<uint8_t>& answer) {
  if (answer.empty()) {
    SetNullResult(node);
    return;
  }
  const size_t size = answer.size();
  const bool text =
      node.DataType == dtString || (node.DataType == dtBlob && node.SubType == stMemo);
  const bool terminate = text && answer.back() != 0;
  node.SetDataSize(static_cast<int32_t>(size + (terminate ? 1 : 0)));
  std::memcpy(node.Value(), answer.data(), size);
  if (terminate) node.Value()[size] = 0;
  if (node.DataType == dtBoolean && size >= 2)
    PutLE16(node.Value(), NormalizeBoolean(GetLE16(node.Value())));
  node.IsNull = false;
}

}  // namespace

void CallCustomFunction(TExpToken* node, uint8_t* recordBuffer, intptr_t clientData,
                        pEvaluateFieldCallback fieldCallback, uint32_t localeID) {
  TDataEngine* engine = GetDataEngine();
  if (node->FunctionDefinition == nullptr && engine != nullptr)
    node->FunctionDefinition =
        engine->GetFunctionDefinitionByName(node->TokenLiteral.substr(0, 255));
  const TFunctionDefinition* definition = node->FunctionDefinition;
  // The list may have changed since the tree was verified.
  if (definition == nullptr || engine == nullptr) {
    SetNullResult(*node);
    return;
  }
  const uint32_t count =
      std::min<uint32_t>(definition->ParamCount, TFunctionDefinition::kMaxParams);
  const TEvaluation e{recordBuffer, clientData, fieldCallback, localeID};
  std::vector<const TExpToken*> arguments;
  for (uint32_t i = 0; i < count; ++i) {
    TExpToken* argument = node->GetArgument(static_cast<int32_t>(i));
    if (argument == nullptr) {
      SetNullResult(*node);
      return;
    }
    e.Evaluate(argument);
    arguments.push_back(argument);
  }

  try {
    size_t blockSize = 0;
    for (const TExpToken* a : arguments)
      blockSize += static_cast<size_t>(std::max(0, CustomFunctionDataSize(*a))) + 1;
    // Offsets are 16-bit: a block beyond them cannot be described.
    if (blockSize > 65535) {
      SetNullResult(*node);
      return;
    }
    std::vector<uint8_t> block(blockSize, 0);
    std::vector<TFieldDefinition> parameters(count);
    uint16_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const TExpToken& a = *arguments[i];
      const int32_t size = std::max(0, CustomFunctionDataSize(a));
      TFieldDefinition& p = parameters[i];
      p.FieldNum = static_cast<uint16_t>(i + 1);
      p.FieldName = ParamName(*node, a, i + 1);
      p.DataType = CustomFunctionDataType(a);
      p.SubType = CustomFunctionSubType(a);
      p.DataSize = static_cast<uint16_t>(size);
      p.DataDecimals = a.DataDecimals;
      p.Offset = offset;
      if (size > 0) CopyCustomFunctionValue(a, &block[offset + 1u]);
      block[offset] = FlagOf(a, &block[offset + 1u], size);
      offset = static_cast<uint16_t>(offset + size + 1);
    }
    std::vector<uint8_t> answer;
    engine->CustomFunction(HookName(node->TokenLiteral), static_cast<uint8_t>(count),
                           parameters.data(), block.data(), node->DataType, node->SubType, answer);
    StoreAnswer(*node, answer);
  } catch (...) {
    // A failing function makes its value NULL and the statement goes on.
    SetNullResult(*node);
  }
}

}  // namespace kormel
