// The parse walk of one node: the lead-in decides the statement's kind, and
// the grammar of that kind (sql_parser.cpp, sql_parser_dml.cpp,
// sql_parser_ddl.cpp) reads the rest; the grammars share only the helpers
// of sql_parser_support.cpp.
#include "engine/sql/sql_parser.h"

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// Uppercases byte by byte with AnsiUpperChar. The cast to unsigned char keeps bytes above 127 from
// arriving as negative numbers where char is signed.
std::string UpperText(std::string text) {
  for (char& c : text) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void TDataQuery::ParseQuery(TExpQueryClient* callingQuery) {
  // dynamic_cast yields null for a null client and also for one that is not a TDataQuery; both
  // leave the node without a parent query.
  TSqlParser(*this).ParseQuery(dynamic_cast<TDataQuery*>(callingQuery));
}

void TSqlParser::ParseQuery(TDataQuery* callingQuery) {
  // An open node keeps the tree it already has: neither the parent link nor the parser's marks are
  // touched.
  if (node_.Run().IsOpen()) return;
  node_.FParentQuery = callingQuery;
  parser_.MarkStatement();
  ReadLeadIn();
  switch (node_.FQueryType) {
    case qtSelect:
      ParseSelect();
      break;
    case qtInsert:
      ParseInsert();
      break;
    case qtUpdate:
      ParseUpdate();
      break;
    case qtDelete:
      ParseDelete();
      break;
    case qtCreateTable:
      ParseCreateTable();
      break;
    case qtCreateIndex:
      ParseCreateIndex();
      break;
    case qtAlterTable:
      ParseAlterTable();
      break;
    case qtStartTransaction:
      ParseStartTransaction();
      break;
    case qtRollback:
      ParseRollback();
      break;
    case qtCommit:
      ParseCommit();
      break;
    // The DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR and UPGRADE kinds land
    // here; ParseMaintenance switches on FQueryType again for what differs between them.
    default:
      ParseMaintenance();
      break;
  }
  node_.FStatementText = parser_.StatementAsString();
}

void TSqlParser::ReadLeadIn() {
  // A leading parenthesis is accepted before SELECT alone. The flag makes ParseSelect demand the
  // matching one after the trailing clauses.
  if (parser_.CheckToken('(')) {
    parser_.NextToken();
    node_.FShape.UsingParentheses = true;
    if (!AtWord("SELECT")) parser_.ExpectedExpressionError("SELECT", false);
  }
  // Marked after the parenthesis, so the context built at the end holds the lead-in words without
  // it.
  parser_.MarkExpression();
  struct TLeadIn {
    const char* First;
    uint8_t Kind;  // 0: the second word decides
  };
  static const TLeadIn kLeadIns[] = {
      {"SELECT", qtSelect},
      {"INSERT", qtInsert},
      {"UPDATE", qtUpdate},
      {"DELETE", qtDelete},
      {"CREATE", 0},
      {"ALTER", qtAlterTable},
      {"DROP", 0},
      {"RENAME", qtRenameTable},
      {"EMPTY", qtEmptyTable},
      {"OPTIMIZE", qtOptimizeTable},
      {"EXPORT", qtExportTable},
      {"IMPORT", qtImportTable},
      {"VERIFY", qtVerifyTable},
      {"REPAIR", qtRepairTable},
      {"UPGRADE", qtUpgradeTable},
      {"START", qtStartTransaction},
      {"ROLLBACK", qtRollback},
      {"COMMIT", qtCommit},
  };
  const TLeadIn* lead = nullptr;
  for (const TLeadIn& l : kLeadIns)
    if (AtWord(l.First)) lead = &l;
  if (lead == nullptr)
    parser_.ExpectedExpressionError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
        "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
        false);
  const std::string first = lead->First;
  parser_.NextToken();
  // For CREATE and DROP this stores 0 for a moment; the branches below replace it or raise an
  // error.
  node_.FQueryType = lead->Kind;
  if (first == "CREATE") {
    if (AtWord("TABLE")) {
      node_.FQueryType = qtCreateTable;
    } else if (AtAnyWord({"INDEX", "UNIQUE", "NOCASE"})) {
      node_.FQueryType = qtCreateIndex;
      node_.FDdlClauses.UniqueIndex = AtWord("UNIQUE");
      node_.FDdlClauses.NoCaseIndex = AtWord("NOCASE");
    } else {
      parser_.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    }
    parser_.NextToken();
  } else if (first == "DROP") {
    if (AtWord("TABLE"))
      node_.FQueryType = qtDropTable;
    else if (AtWord("INDEX"))
      node_.FQueryType = qtDropIndex;
    else
      parser_.ExpectedExpressionError("TABLE or INDEX", false);
    parser_.NextToken();
  } else if (first == "START") {
    ExpectWord("TRANSACTION");
  } else if (lead->Kind >= qtAlterTable && lead->Kind <= qtRenameTable) {
    ExpectWord("TABLE");
  }
  const std::string context = UpperText(parser_.ExpressionAsString()) + " SQL statement";
  parser_.SetErrorContext(context);
  verifier_.SetErrorContext(context);
}

}  // namespace kormel
