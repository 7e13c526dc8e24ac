// What every part of the grammar shares: word, name and integer readers,
// the end of statement, constant evaluation, aggregate searches, the LOCALE
// and ENCRYPTED WITH options and the switch of the parser's context to a
// nested node.
#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_parser.h"

namespace kormel {

// Cuts without an error at kMaxSqlShortString bytes, so two names that differ only beyond that
// length become the same name.
std::string CutShortString(std::string text) {
  if (text.size() > kMaxSqlShortString) text.resize(kMaxSqlShortString);
  return text;
}

// Searches depth first: the node itself, its left and right operands, then its arguments. An outer
// aggregate is therefore found before one nested in its argument, and SUM(b) / COUNT(b) gives
// SUM(b). The result points into the tree and lives no longer than the tree does.
const TExpToken* FirstAggregate(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  if (tree->TokenType == etFUNC && IsAggregateOperator(tree->TokenOperator)) return tree;
  for (const TExpToken* child : {tree->LeftExpToken.get(), tree->RightExpToken.get()})
    if (const TExpToken* found = FirstAggregate(child)) return found;
  for (const TExpToken* argument : tree->Arguments())
    if (const TExpToken* found = FirstAggregate(argument)) return found;
  return nullptr;
}

bool ContainsAggregate(const TExpToken* tree) { return FirstAggregate(tree) != nullptr; }

// Gives 0 for a non-constant, a NULL or another data type, which a caller can't tell from a real
// 0. The casts set the sign before widening: the bytes FF FF are -1 as dtSmallInt but 65535 as
// dtWord.
int64_t IntegerConstantValue(const TExpToken& constant) {
  if (constant.TokenType != etCONST || constant.IsNull) return 0;
  switch (constant.DataType) {
    case dtSmallInt:
      return static_cast<int16_t>(GetLE16(constant.Value()));
    case dtWord:
      return GetLE16(constant.Value());
    case dtInteger:
      return static_cast<int32_t>(GetLE32(constant.Value()));
    case dtLargeInt:
      return static_cast<int64_t>(GetLE64(constant.Value()));
    default:
      return 0;
  }
}

// The node must already belong to a statement, whose expression parser and verifier are borrowed
// here, not copied. Parsers made for different nodes of one statement therefore share one token
// position, and a child reads on from where its parent stopped.
TSqlParser::TSqlParser(TDataQuery& node)
    : node_(node),
      parser_(*node.FQueryStatement->ExpressionParser()),
      verifier_(*node.FQueryStatement->ExpressionVerifier()) {}

// ---- Helpers ----

bool TSqlParser::AtWord(std::string_view word) const { return parser_.CheckTokenSymbol(word); }

// Tests the current token without consuming it; an empty list gives false.
bool TSqlParser::AtAnyWord(std::initializer_list<std::string_view> words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return AtWord(w); });
}

bool TSqlParser::AtAnyWord(const TWordList& words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return AtWord(w); });
}

void TSqlParser::ExpectWord(std::string_view word, std::string_view expected) {
  if (!AtWord(word)) parser_.ExpectedExpressionError(expected.empty() ? word : expected, false);
  parser_.NextToken();
}

// The text is copied before NextToken, which replaces the current token.
std::string TSqlParser::ReadName(std::string_view expected) {
  if (!parser_.TokenIsSymbol()) parser_.ExpectedExpressionError(expected, false);
  std::string name = CutShortString(parser_.TokenAsString());
  parser_.NextToken();
  return name;
}

// Reads a name with an optional folder part, such as db\t. The joined name is cut again, because
// two parts that each fit can exceed the limit together. The literal text for the caller is taken
// before each ReadName moves on, and it is not cut.
std::string TSqlParser::ReadTableName(std::string* written) {
  if (written != nullptr) *written = parser_.TokenLiteralString();
  std::string name = ReadName("table name");
  if (parser_.CheckToken('\\')) {
    parser_.NextToken();
    if (written != nullptr) *written += "\\" + parser_.TokenLiteralString();
    name += "\\" + ReadName("table name");
  }
  return CutShortString(name);
}

// After AS a name is required and may even be a reserved word. Without AS, a word in the caller's
// reserved list is left unread for the next clause, and the empty result means that no alias was
// written.
std::string TSqlParser::ReadCorrelationName(const TWordList& reserved) {
  if (AtWord("AS")) {
    parser_.NextToken();
    return ReadName("table correlation name");
  }
  if (parser_.TokenIsSymbol() && !AtAnyWord(reserved)) return ReadName("table correlation name");
  return "";
}

// The value must fit 32 bits whatever bounds are passed, since the conversion goes through
// int32_t. Both checks come before NextToken, so an error is raised while the number is still the
// current token.
int32_t TSqlParser::ReadInteger(std::string_view expected, int64_t minimum, int64_t maximum) {
  if (parser_.Token() != kTokenInteger) parser_.ExpectedExpressionError(expected, false);
  int32_t value = 0;
  if (!TryTextToInt(parser_.TokenLiteralString(), value) || value < minimum || value > maximum)
    parser_.ExpectedExpressionError(expected, false);
  parser_.NextToken();
  return value;
}

// The clause list owns the table and the join order only points to it. Each table is allocated on
// its own, so the returned reference stays valid when the list grows. FOutputOrder counts from 1.
// A position is that of the current token, so call this before reading the name.
TSourceTable& TSqlParser::AddSourceTable(bool positioned) {
  node_.FClauses.SourceTables.push_back(std::make_unique<TSourceTable>(&node_));
  TSourceTable& table = *node_.FClauses.SourceTables.back();
  node_.FRun.JoinOrder().Append(&table);
  table.FOutputOrder = static_cast<uint16_t>(node_.FClauses.SourceTables.size());
  if (positioned) {
    table.FLine = parser_.CurLine();
    table.FColumn = parser_.CurColumn();
  }
  return table;
}

// The alias is read before EXCLUSIVE, so the reserved list must contain EXCLUSIVE; otherwise "t
// EXCLUSIVE" would take that word as the alias.
TSourceTable& TSqlParser::ReadSourceTable(const TWordList& reserved, bool positioned) {
  TSourceTable& table = AddSourceTable(positioned);
  table.SetTableName(ReadTableName());
  const std::string alias = ReadCorrelationName(reserved);
  if (!alias.empty()) table.SetAliasName(alias);
  if (AtWord("EXCLUSIVE")) {
    table.FExclusive = true;
    parser_.NextToken();
  }
  return table;
}

void TSqlParser::CheckEndOfStatement() {
  // The ";" ends the statement where it stands: what follows belongs to the
  // caller's script and is not even scanned.
  if (parser_.CheckToken(';') || parser_.Token() == kTokenEnd) return;
  parser_.ExpectedExpressionError("end of statement", false);
}

std::string TSqlParser::EvaluateConstantText(TExpToken* tree) {
  // Only constants and operators over them: nothing here may reach a
  // table, a function with side effects or a custom function.
  std::vector<TExpToken*> work{tree};
  // Every node is checked before anything is verified or evaluated. Absent operands are pushed as
  // null and skipped when popped.
  while (!work.empty()) {
    TExpToken* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (n->TokenType != etCONST && n->TokenType != etUNARY && n->TokenType != etBINARY)
      verifier_.CheckConstantTokenType(n);
    work.push_back(n->LeftExpToken.get());
    work.push_back(n->RightExpToken.get());
  }
  verifier_.VerifyExpression(tree, /*transformBooleans=*/false, /*allowUnknownTypes=*/false);
  verifier_.CheckStringTypes(tree, /*allowUnknownTypes=*/false);
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  // A size of zero or less must return here, as a negative one would turn into a huge size_t
  // below.
  if (tree->IsNull || tree->DataSize() <= 0) return "";
  const auto* value = reinterpret_cast<const char*>(tree->Value());
  const size_t size = static_cast<size_t>(tree->DataSize());
  // The text ends at its first zero byte or after DataSize bytes, whichever comes first, so a
  // value that fills its buffer needs no terminator.
  return CutShortString(std::string(value, std::find(value, value + size, '\0')));
}

bool TSqlParser::IsRoot() const { return &node_ == node_.FQueryStatement->DataQuery(); }

// Climbs from a merged query to the SELECT it is merged into. In INSERT INTO t SELECT a FROM u
// UNION SELECT b FROM v, the second SELECT thus gets its answer from the first.
bool TSqlParser::InInsertSelect() const {
  const TDataQuery* q = &node_;
  while (q->Shape().MergeType != mtNone && q->FParentQuery != nullptr) q = q->FParentQuery;
  return q->Shape().SubSelectType == stInsertSelect;
}

// ---- Options the SELECT and the table definitions share ----

void TSqlParser::ParseLocaleOption() {
  // Without the word nothing is consumed, so a caller may try this option wherever it could stand.
  if (!AtWord("LOCALE")) return;
  parser_.NextToken();
  TDataEngine* engine = GetDataEngine();
  if (AtWord("CODE")) {
    parser_.NextToken();
    int32_t id = 0;
    if (parser_.Token() != kTokenInteger || !TryTextToInt(parser_.TokenLiteralString(), id))
      parser_.ExpectedExpressionError("locale code", false);
    // Code 0 is accepted without asking the engine, even when there is none. Negative codes are
    // refused before the cast, which would turn -1 into 4294967295.
    if (id != 0 &&
        (id < 0 || engine == nullptr || !engine->IsValidLocale(static_cast<uint32_t>(id))))
      parser_.ExpectedExpressionError("locale code", false);
    parser_.NextToken();
    node_.FTableOptions.LocaleID = id;
  } else {
    const std::string name = parser_.TokenIsSymbol() ? parser_.TokenAsString() : std::string();
    if (name.empty() || engine == nullptr || !engine->IsValidLocaleConstant(name))
      parser_.ExpectedExpressionError("locale constant", false);
    node_.FTableOptions.LocaleID =
        static_cast<int32_t>(engine->ConvertLocaleConstantToID(name));
    parser_.NextToken();
  }
}

void TSqlParser::ParseEncryptedOption() {
  if (!AtWord("ENCRYPTED")) return;
  parser_.NextToken();
  ExpectWord("WITH");
  if (!parser_.TokenIsString()) parser_.ExpectedExpressionError("String", false);
  node_.FTableOptions.Password = CutShortString(parser_.TokenAsString());
  parser_.NextToken();
}

// The parser is shared, so its object context must name the child while the child is read. Nested
// children each keep their parent's context and mark in their own call, which lets them unwind in
// order.
void TSqlParser::ParseChildNode(TDataQuery& child) {
  // The enclosing node's context and statement mark are its own again
  // afterwards, also when the child fails.
  TExpObject* previous = parser_.ObjectContext();
  const size_t mark = parser_.StatementMark();
  TScopeGuard restore([&] {
    parser_.SetObjectContext(previous);
    parser_.RestoreStatementMark(mark);
  });
  parser_.SetObjectContext(&child);
  child.ParseQuery(&node_);
  restore.Release();
}

}  // namespace kormel
