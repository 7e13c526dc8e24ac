// The target columns and their values of INSERT and UPDATE, as the parser
// read them: INSERT's column list (or "*") and VALUES, UPDATE's SET items.
// The node holds one value (TDataQuery::UpdateClauses()); the parser writes
// it and the node's preparation settles it ("*" expanded where it stands,
// one value per column of an INSERT ... SELECT); execution reads it.
//
// Ownership: both lists own their items. Fields[n] is written from
// Values[n] once preparation has verified that the counts agree.
#pragma once

#include <memory>
#include <vector>

namespace kormel {

struct TUpdateField;
struct TUpdateValue;

struct TUpdateClauses {
  std::vector<std::unique_ptr<TUpdateField>> Fields;
  std::vector<std::unique_ptr<TUpdateValue>> Values;
};

}  // namespace kormel
