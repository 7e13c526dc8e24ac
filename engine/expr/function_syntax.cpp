// Level 8 of the expression grammar: primaries, every built-in function with
// its own keyword syntax, custom functions and CASE.
//
// Keywords are looked up in one table by their upper-case spelling; a word
// that is no keyword is a custom function when the engine knows one by that
// name, otherwise a column. So built-in names, TRUE, FALSE and NULL always
// win, and a column spelled like a keyword has to be bracketed or quoted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/core/data_engine.h"
#include "engine/core/field_sizes.h"
#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

// How a keyword's arguments are written.
enum class TSyntax : uint8_t {
  // The numbers in these notes are grammar levels: e1, e5 and e8 stand for arguments parsed by
  // Expr1, Expr5 and Expr8. A lower level accepts more, so an e8 argument is a single primary and
  // anything larger needs its own parentheses.
  kAggregate,       // name ( e5 ), LIST ( e5 [, e5] )
  kOneArg,          // ( e5 )
  kTwoArgs,         // ( e5 KEYWORD|, e5 )
  kTwoArgsComma,    // ( e5 , e5 )
  kSubstring,       // ( e5 FROM|, e5 [FOR|, e5] )
  kReplace,         // ( e5 WITH|, e5 IN|, e5 )
  kCast,            // ( e1 AS|, data type )
  kTrim,            // ( LEADING|TRAILING|BOTH e8 FROM|, e5 )
  kTrimBlanks,      // ( e5 ), trimming blanks
  kExtract,         // ( part FROM|, e5 )
  kOptionalSecond,  // ( e5 [TO|, e8] )
  kNoArgs,          // name [ ( ) ]
  kRand,            // RAND [ ( [ [RANGE] e5 ] ) ]
  kIf,              // ( e1 THEN|, e1 ELSE|, e1 ), predicates allowed
  kIfNull,          // ( e1 THEN|, e1 ELSE|, e1 )
  kNullIf,          // ( e1 , e1 )
  kCoalesce,        // ( e1 { , e1 } )
  kTextSearch,      // ( e5 IN|, e8 )
  kTableName,       // ( e8 )
  kCase,            // CASE ... END
  kTrue,
  kFalse,
  kNull,
};

// One row of the keyword table. The parser methods receive a row as its index in kKeywords, since
// this type is local to the file.
struct TKeyword {
  const char* Name;
  TSyntax Syntax;
  TExpOperator Operator;
  uint8_t DataType;  // at parse time; 0 leaves it to the verifier
  int32_t DataSize;
  // Read only for kTwoArgs rows, which must therefore name one; the other syntaxes have their
  // separators written into the parsing code.
  const char* Separator;  // the keyword of "KEYWORD or ,"
};

// Names must be in upper case, because FindKeyword raises the word to upper case before it looks
// it up. Aliases such as LCASE and LOWER are separate rows with the same operator. Row order
// carries no meaning, as an index is used only within the parse that found it.
constexpr TKeyword kKeywords[] = {
    {"SUM", TSyntax::kAggregate, eoSUM, 0, 0, nullptr},
    {"RUNSUM", TSyntax::kAggregate, eoRUNSUM, 0, 0, nullptr},
    {"AVG", TSyntax::kAggregate, eoAVG, 0, 0, nullptr},
    {"STDDEV", TSyntax::kAggregate, eoSTDDEV, 0, 0, nullptr},
    {"MIN", TSyntax::kAggregate, eoMIN, 0, 0, nullptr},
    {"MAX", TSyntax::kAggregate, eoMAX, 0, 0, nullptr},
    {"COUNT", TSyntax::kAggregate, eoCOUNT, 0, 0, nullptr},
    {"LIST", TSyntax::kAggregate, eoLIST, 0, 0, nullptr},
    {"LOWER", TSyntax::kOneArg, eoLOWER, dtString, 0, nullptr},
    {"LCASE", TSyntax::kOneArg, eoLOWER, dtString, 0, nullptr},
    {"UPPER", TSyntax::kOneArg, eoUPPER, dtString, 0, nullptr},
    {"UCASE", TSyntax::kOneArg, eoUPPER, dtString, 0, nullptr},
    {"LEFT", TSyntax::kTwoArgs, eoLEFT, dtString, 0, "FOR"},
    {"RIGHT", TSyntax::kTwoArgs, eoRIGHT, dtString, 0, "FOR"},
    {"REPEAT", TSyntax::kTwoArgs, eoREPEAT, dtString, 0, "FOR"},
    {"CONCAT", TSyntax::kTwoArgs, eoCONCAT, dtString, 0, "WITH"},
    {"LENGTH", TSyntax::kOneArg, eoLENGTH, dtInteger, 4, nullptr},
    {"SUBSTRING", TSyntax::kSubstring, eoSUBSTRING, dtString, 0, nullptr},
    {"REPLACE", TSyntax::kReplace, eoREPLACE, dtString, 0, nullptr},
    {"POS", TSyntax::kTwoArgs, eoPOS, dtInteger, 4, "IN"},
    {"POSITION", TSyntax::kTwoArgs, eoPOS, dtInteger, 4, "IN"},
    {"OCCURS", TSyntax::kTwoArgs, eoOCCURS, dtInteger, 4, "IN"},
    {"CAST", TSyntax::kCast, eoCAST, 0, 0, nullptr},
    {"TRIM", TSyntax::kTrim, eoTRIMBOTH, dtString, 0, nullptr},
    {"ALLTRIM", TSyntax::kTrimBlanks, eoTRIMBOTH, dtString, 0, nullptr},
    {"LTRIM", TSyntax::kTrimBlanks, eoTRIMLEADING, dtString, 0, nullptr},
    {"RTRIM", TSyntax::kTrimBlanks, eoTRIMTRAILING, dtString, 0, nullptr},
    {"EXTRACT", TSyntax::kExtract, eoEXTRACTYEAR, dtInteger, 4, nullptr},
    {"YEARSFROMMSECS", TSyntax::kOneArg, eoMSECSYEARS, dtInteger, 4, nullptr},
    {"DAYSFROMMSECS", TSyntax::kOneArg, eoMSECSDAYS, dtInteger, 4, nullptr},
    {"HOURSFROMMSECS", TSyntax::kOneArg, eoMSECSHOURS, dtInteger, 4, nullptr},
    {"MINSFROMMSECS", TSyntax::kOneArg, eoMSECSMINS, dtInteger, 4, nullptr},
    {"SECSFROMMSECS", TSyntax::kOneArg, eoMSECSSECS, dtInteger, 4, nullptr},
    {"MSECSFROMMSECS", TSyntax::kOneArg, eoMSECSMSECS, dtInteger, 4, nullptr},
    {"ABS", TSyntax::kOneArg, eoABS, 0, 0, nullptr},
    {"ROUND", TSyntax::kOptionalSecond, eoROUND, 0, 0, nullptr},
    {"MOD", TSyntax::kTwoArgsComma, eoMOD, 0, 0, nullptr},
    {"ACOS", TSyntax::kOneArg, eoACOS, dtFloat, 8, nullptr},
    {"ASIN", TSyntax::kOneArg, eoASIN, dtFloat, 8, nullptr},
    {"ATAN", TSyntax::kOneArg, eoATAN, dtFloat, 8, nullptr},
    {"ATAN2", TSyntax::kTwoArgsComma, eoATAN2, dtFloat, 8, nullptr},
    {"CEILING", TSyntax::kOneArg, eoCEILING, dtLargeInt, 8, nullptr},
    {"CEIL", TSyntax::kOneArg, eoCEILING, dtLargeInt, 8, nullptr},
    {"COS", TSyntax::kOneArg, eoCOS, dtFloat, 8, nullptr},
    {"COT", TSyntax::kOneArg, eoCOT, dtFloat, 8, nullptr},
    {"DEGREES", TSyntax::kOneArg, eoDEGREES, dtFloat, 8, nullptr},
    {"EXP", TSyntax::kOneArg, eoEXP, dtFloat, 8, nullptr},
    {"FLOOR", TSyntax::kOneArg, eoFLOOR, dtLargeInt, 8, nullptr},
    {"LOG", TSyntax::kOneArg, eoLOG, dtFloat, 8, nullptr},
    {"LOG10", TSyntax::kOneArg, eoLOG10, dtFloat, 8, nullptr},
    {"PI", TSyntax::kNoArgs, eoPI, dtFloat, 8, nullptr},
    {"POWER", TSyntax::kTwoArgs, eoPOWER, dtFloat, 8, "TO"},
    {"RADIANS", TSyntax::kOneArg, eoRADIANS, dtFloat, 8, nullptr},
    {"RAND", TSyntax::kRand, eoRAND, dtFloat, 8, nullptr},
    {"SIGN", TSyntax::kOneArg, eoSIGN, dtInteger, 4, nullptr},
    {"SIN", TSyntax::kOneArg, eoSIN, dtFloat, 8, nullptr},
    {"SQRT", TSyntax::kOneArg, eoSQRT, dtFloat, 8, nullptr},
    {"TAN", TSyntax::kOneArg, eoTAN, dtFloat, 8, nullptr},
    {"TRUNCATE", TSyntax::kOptionalSecond, eoTRUNCATE, 0, 0, nullptr},
    {"TRUNC", TSyntax::kOptionalSecond, eoTRUNCATE, 0, 0, nullptr},
    {"IF", TSyntax::kIf, eoIF, 0, 0, nullptr},
    {"IFNULL", TSyntax::kIfNull, eoIFNULL, 0, 0, nullptr},
    {"NULLIF", TSyntax::kNullIf, eoNULLIF, 0, 0, nullptr},
    {"CASE", TSyntax::kCase, eoCASE, 0, 0, nullptr},
    {"COALESCE", TSyntax::kCoalesce, eoCOALESCE, 0, 0, nullptr},
    {"TEXTSEARCH", TSyntax::kTextSearch, eoTEXTSEARCH, dtBoolean, 0, nullptr},
    {"TEXTOCCURS", TSyntax::kTextSearch, eoTEXTOCCURS, dtWord, 0, nullptr},
    {"LASTAUTOINC", TSyntax::kTableName, eoLASTAUTOINC, dtInteger, 4, nullptr},
    {"IDENT_CURRENT", TSyntax::kTableName, eoIDENTCURRENT, dtInteger, 4, nullptr},
    {"CURRENT_DATE", TSyntax::kNoArgs, eoCURDATE, dtDate, 4, nullptr},
    {"CURRENT_TIME", TSyntax::kNoArgs, eoCURTIME, dtTime, 4, nullptr},
    {"CURRENT_TIMESTAMP", TSyntax::kNoArgs, eoCURTIMESTAMP, dtTimestamp, 8, nullptr},
    {"CURRENT_GUID", TSyntax::kNoArgs, eoCURGUID, dtString, 39, nullptr},
    {"TRUE", TSyntax::kTrue, eoNOTDEFINED, dtBoolean, 2, nullptr},
    {"FALSE", TSyntax::kFalse, eoNOTDEFINED, dtBoolean, 2, nullptr},
    {"NULL", TSyntax::kNull, eoNOTDEFINED, 0, 0, nullptr},
};

// FindKeyword turns away longer words before copying them, so a new keyword of more than 17
// characters is not found until this is raised.
constexpr size_t kLongestKeyword = 17;  // CURRENT_TIMESTAMP

// The order must match the operators that follow eoEXTRACTYEAR, because ParseExtractArguments adds
// the position found here to that operator. Its loop also has the count of ten written in, so
// adding a part means changing both places.
constexpr const char* kExtractParts[] = {"YEAR",      "MONTH",     "WEEK", "DAY",    "DAYOFWEEK",
                                         "DAYOFYEAR", "HOUR",      "MINUTE", "SECOND", "MSECOND"};
// Used only for the error message; keep it in step with the array above.
constexpr const char* kExtractPartList =
    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND";

// The keyword an identifier spells, without regard to case, or null.
const TKeyword* FindKeyword(std::string_view word) {
  // Built once, on the first call. The map points into kKeywords, which lives as long as the
  // program. Should two rows share a name, emplace keeps the first.
  static const std::unordered_map<std::string, const TKeyword*> by_name = [] {
    std::unordered_map<std::string, const TKeyword*> map;
    for (const TKeyword& k : kKeywords) map.emplace(k.Name, &k);
    return map;
  }();
  if (word.size() > kLongestKeyword) return nullptr;
  std::string upper(word);
  // The cast to unsigned char keeps bytes above 127 from reaching the conversion as negative
  // numbers.
  for (char& c : upper) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
  auto it = by_name.find(upper);
  return it == by_name.end() ? nullptr : it->second;
}

// Whether an argument needs "( ... )" after the keyword.
bool TakesParentheses(TSyntax syntax) {
  // The syntaxes listed are those whose parentheses are optional or absent. RAND and kNoArgs names
  // may still have them, which ParseFunctionWithoutParentheses handles. CASE is listed for
  // completeness: ParseFunction hands it to ParseCase before asking.
  switch (syntax) {
    case TSyntax::kNoArgs:
    case TSyntax::kRand:
    case TSyntax::kCase:
    case TSyntax::kTrue:
    case TSyntax::kFalse:
    case TSyntax::kNull:
      return false;
    default:
      return true;
  }
}

// Falls back to ".dat" when there is no engine to ask, so a qualifier can still be reduced to a
// table name.
std::string DataFileExtension() {
  const TDataEngine* engine = GetDataEngine();
  return engine ? engine->DataExtension : std::string(".dat");
}

// An overlong name is shortened to its first kMaxExpNameLength bytes, not rejected; a shorter one
// comes back whole.
std::string CutName(const std::string& name) { return name.substr(0, kMaxExpNameLength); }

// What a copy of a tree costs, in nodes: one for each node, a long value
// one for every 1,024 bytes of its buffer.
int64_t CopyCost(const TExpToken* tree) {
  // Walks the tree with its own stack instead of recursion, so a deep tree does not use up the
  // call stack. Null children are pushed too and skipped when popped.
  int64_t count = 0;
  std::vector<const TExpToken*> pending{tree};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    // Rounds up, with a minimum of one. With the 1,024 bytes named above, a buffer of 0 or 1,024
    // bytes counts 1 and one of 1,025 counts 2. The sum is widened to 64 bits first, so adding to
    // a large size cannot overflow.
    count += std::max<int64_t>(1, (int64_t{node->ValueBufferSize()} + kMinValueBufferSize - 1) /
                                      kMinValueBufferSize);
    pending.push_back(node->LeftExpToken.get());
    pending.push_back(node->RightExpToken.get());
    for (const TExpToken* argument : node->Arguments()) pending.push_back(argument);
  }
  return count;
}

// Makes the node a string constant. dataSize must be at least text.size() + 1: the copy is not
// checked against it, and the zero fill supplies the terminator only when a byte is left over. The
// size is set before the buffer is written, because the fill covers dataSize bytes.
void SetStringValue(TExpToken* node, const std::string& text, int32_t dataSize) {
  node->DataType = dtString;
  node->SetDataSize(dataSize);
  std::memset(node->Value(), 0, static_cast<size_t>(dataSize));
  std::memcpy(node->Value(), text.data(), text.size());
}

}  // namespace

// Parses one primary and leaves the token after it current. The caller owns the returned node. In
// each branch a guard frees the node if a later step raises, and Dismiss hands it over once
// nothing more can fail.
TExpToken* TExpressionParser::Expr8(TParseOptions options) {
  // Parenthesised expressions and function arguments come back through this method, so counting
  // here limits how deep the recursion goes. The check comes before the increment, so a refusal
  // leaves the counter unchanged.
  if (nesting_ >= kMaxExpressionNesting)
    NestingTooDeepError(kMaxExpressionNesting, CurLine(), CurColumn());
  ++nesting_;
  // This guard is not dismissed, so the count drops again on each way out, whether by return or by
  // exception.
  TScopeGuard leave([&] { --nesting_; });
  MarkSaveToken();
  // "*" is allowed only as the primary itself, not inside it: COUNT(*) passes, while COUNT((*)) is
  // refused because the inner expression is parsed with rest.
  const TParseOptions rest = options.Without(pmAllowAllFields);
  TExpToken* node = nullptr;
  switch (token_) {
    case '(': {
      NextToken();
      node = Expr1(rest);
      TScopeGuard drop([&] { FreeExpression(node); });
      ErrorIfNotSkipToken(')');
      drop.Dismiss();
      return node;
    }
    case kTokenString: {
      node = GetNewExpToken();
      TScopeGuard drop([&] { FreeExpression(node); });
      node->TokenType = etCONST;
      const std::string text = TokenAsString();
      // One byte more than the text, for the terminating zero.
      SetStringValue(node, text, static_cast<int32_t>(text.size()) + 1);
      // '' is NULL, as a stored empty string is.
      node->IsNull = text.empty();
      NextToken();
      drop.Dismiss();
      return node;
    }
    case kTokenCharCode: {
      // The literal's first character is its marker and is dropped; the remaining digits must give
      // a byte value. Digits 65, for example, make the one-character string "A", while 256 is an
      // error.
      int32_t code = -1;
      const std::string digits = TokenLiteralString().substr(1);
      if (digits.empty() || !TryTextToInt(digits, code) || code < 0 || code > 255)
        ExpectedExpressionError("character constant", /*saved=*/false);
      node = GetNewExpToken();
      TScopeGuard drop([&] { FreeExpression(node); });
      node->TokenType = etCONST;
      // A size of 3 leaves two zero bytes after the character.
      SetStringValue(node, std::string(1, static_cast<char>(code)), 3);
      NextToken();
      drop.Dismiss();
      return node;
    }
    case kTokenInteger:
    case kTokenNumber:
      return ParseNumber();
    case '*': {
      // The caller's own options are tested here, not rest, so only a direct "*" in a place that
      // permits it gets through.
      if (!options.Has(pmAllowAllFields)) InvalidExpressionError(/*saved=*/false);
      node = GetNewExpToken();
      TScopeGuard drop([&] { FreeExpression(node); });
      node->TokenType = etFIELD;
      node->FieldName = "*";
      NextToken();
      drop.Dismiss();
      return node;
    }
    case '?': {
      if (!options.Has(pmAllowParameters)) InvalidExpressionError(/*saved=*/false);
      node = GetNewExpToken();
      TScopeGuard drop([&] { FreeExpression(node); });
      node->TokenType = etCONST;
      // A parameter starts as a null constant. When the owner is a statement, it is given this
      // very node, so the node has to stay in the tree; a copy would not be the one registered.
      // With other owners the cast yields null and the constant simply stays null.
      node->IsNull = true;
      if (auto* statement = dynamic_cast<TExpStatementClient*>(owner_))
        statement->AddConstantParameter(node);
      NextToken();
      drop.Dismiss();
      return node;
    }
    case kTokenBracketedName:
    case kTokenQuotedName:
      return ParseColumn(options);
    case kTokenIdentifier:
      return ParseIdentifier(options);
    default:
      // The call has to raise, since there is no node to return after it.
      ExpectedExpressionError("expression", /*saved=*/false);
  }
}

// Picks the narrowest type that holds the literal: Integer, then LargeInt, then Float. So
// 2147483647 becomes an Integer, 2147483648 a LargeInt, and 9223372036854775808, one past the
// 64-bit range, a Float. A kTokenNumber literal goes straight to Float.
TExpToken* TExpressionParser::ParseNumber() {
  const std::string text = TokenLiteralString();
  TExpToken* node = GetNewExpToken();
  TScopeGuard drop([&] { FreeExpression(node); });
  node->TokenType = etCONST;
  int32_t integer;
  int64_t large;
  if (token_ == kTokenInteger && TryTextToInt(text, integer)) {
    node->DataType = dtInteger;
    node->SetDataSize(4);
    PutLE32(node->Value(), integer);
  } else if (token_ == kTokenInteger && TryTextToInt64(text, large)) {
    node->DataType = dtLargeInt;
    node->SetDataSize(8);
    PutLE64(node->Value(), large);
  } else {
    double value = 0;
    // A conversion failure is only noted here, so that malformed and out-of-range numbers end in
    // the same parse error instead of a bare EConvertError.
    bool valid = true;
    try {
      value = static_cast<double>(CanonicalTextToFloat(text));
    } catch (const classlib::EConvertError&) {
      valid = false;
    }
    // A value beyond the Float range would become an infinity.
    if (!valid || !std::isfinite(value)) ExpectedExpressionError("numeric expression", false);
    node->DataType = dtFloat;
    node->SetDataSize(8);
    PutLEDouble(node->Value(), value);
  }
  NextToken();
  drop.Dismiss();
  return node;
}

// Parses a column with an optional qualifier. The first name is taken as the column; if a dot
// follows, it turns out to be the qualifier and moves to SourceAlias. For Orders.Total, FieldName
// is first "Orders", then SourceAlias becomes "Orders" and FieldName "Total". "*" may follow the
// dot where all fields are allowed.
TExpToken* TExpressionParser::ParseColumn(TParseOptions options) {
  TExpToken* node = GetNewExpToken();
  TScopeGuard drop([&] { FreeExpression(node); });
  node->TokenType = etFIELD;
  node->FieldName = CutName(TrimText(TokenAsString()));
  NextToken();
  if (CheckToken('.')) {
    if (!options.Has(pmAllowTableQualifier)) InvalidExpressionError(/*saved=*/false);
    NextToken();
    std::string name;
    if (TokenIsSymbol()) {
      name = CutName(TrimText(TokenAsString()));
    } else if (CheckToken('*')) {
      if (!options.Has(pmAllowAllFields)) InvalidExpressionError(/*saved=*/false);
      name = "*";
    } else {
      ExpectedExpressionError("identifier", /*saved=*/false);
    }
    node->TokenLiteral = SaveTokenLiteralString();
    // A qualifier written as a table's file name loses its folder and its
    // data file extension.
    node->SourceAlias = CutName(ExtractBaseFileName(node->FieldName, DataFileExtension()));
    // Must come after SourceAlias is set, because the qualifier is read from FieldName until this
    // line replaces it.
    node->FieldName = name;
    NextToken();
  }
  drop.Dismiss();
  return node;
}

// Decides by the name alone, without looking ahead for a parenthesis. A column that shares its
// name with a custom function therefore needs brackets or quotes as well, or parsing fails at the
// missing "(".
TExpToken* TExpressionParser::ParseIdentifier(TParseOptions options) {
  const TKeyword* keyword =
      FindKeyword(std::string_view(text_).substr(token_pos_, scan_pos_ - token_pos_));
  // The pointer difference is the row number: "lower" finds the LOWER row and passes 8, counting
  // from zero.
  if (keyword != nullptr) return ParseFunction(static_cast<int>(keyword - kKeywords), options);
  // Without an engine no custom function can be known, so the word is read as a column.
  if (const TDataEngine* engine = GetDataEngine())
    if (const TFunctionDefinition* definition =
            engine->GetFunctionDefinitionByName(TokenAsString()))
      return ParseCustomFunction(*definition, options);
  return ParseColumn(options);
}

namespace {

// The node of keyword `k` before its arguments: TRUE, FALSE and NULL are
// constants, the others functions of the keyword's operator and type.
void StartFunctionNode(TExpToken* node, const TKeyword& k) {
  node->TokenType = etFUNC;
  node->TokenOperator = k.Operator;
  if (k.DataType != 0) node->DataType = k.DataType;
  // Has to precede the switch: the two-byte value of TRUE or FALSE is written into the buffer
  // whose size is set here.
  if (k.DataSize != 0) node->SetDataSize(k.DataSize);
  switch (k.Syntax) {
    case TSyntax::kTrue:
    case TSyntax::kFalse:
      node->TokenType = etCONST;
      PutLE16(node->Value(), k.Syntax == TSyntax::kTrue ? 1 : 0);
      break;
    case TSyntax::kNull:
      node->TokenType = etCONST;
      node->IsNull = true;
      break;
    default:
      break;
  }
}

}  // namespace

// Accepts either spelling and skips it, or raises an error naming both. Each separator is checked
// on its own, so the styles may be mixed, as in SUBSTRING(Name FROM 2, 3).
void TExpressionParser::SkipKeywordOrComma(const char* keyword) {
  if (!CheckTokenSymbol(keyword) && !CheckToken(','))
    ExpectedExpressionError(std::string(keyword) + " or ,", /*saved=*/false);
  NextToken();
}

// Common frame for keyword functions: it checks permission, creates the node, skips the name and
// lets a helper add the arguments. CASE leaves first, because ParseCase builds its own node. If an
// argument fails to parse, the guard frees the node together with the arguments already attached.
// The caller owns the result.
TExpToken* TExpressionParser::ParseFunction(int keywordIndex, TParseOptions options) {
  const TKeyword& k = kKeywords[keywordIndex];
  if (k.Syntax == TSyntax::kCase) return ParseCase(options);
  if (k.Syntax == TSyntax::kAggregate && !options.Has(pmAllowAggregates))
    InvalidExpressionError(/*saved=*/false);
  // Both sets are passed on, because COUNT's argument is the one that may gain "*", while ordinary
  // arguments must not inherit it.
  const TParseOptions rest = options.Without(pmAllowAllFields);

  TExpToken* node = GetNewExpToken();
  TScopeGuard drop([&] { FreeExpression(node); });
  StartFunctionNode(node, k);
  NextToken();
  if (!TakesParentheses(k.Syntax)) {
    ParseFunctionWithoutParentheses(node, keywordIndex, rest);
    drop.Dismiss();
    return node;
  }

  ErrorIfNotSkipToken('(');
  ParseFunctionArguments(node, keywordIndex, options, rest);
  ErrorIfNotSkipToken(')');
  drop.Dismiss();
  return node;
}

void TExpressionParser::ParseFunctionWithoutParentheses(TExpToken* node, int keywordIndex,
                                                        TParseOptions rest) {
  const TKeyword& k = kKeywords[keywordIndex];
  // PI and PI() give the same node; anything between the parentheses is an error. For TRUE, FALSE
  // and NULL neither condition here holds, so a following "(" is left to the caller.
  if (k.Syntax == TSyntax::kNoArgs && SkipToken('(')) ErrorIfNotSkipToken(')');
  // RAND, RAND(), RAND(100) and RAND(RANGE 100) are all accepted. The word RANGE changes nothing,
  // and without an expression argument 0 is not set.
  if (k.Syntax == TSyntax::kRand && SkipToken('(')) {
    if (!CheckToken(')')) {
      if (CheckTokenSymbol("RANGE")) NextToken();
      node->SetArgument(0, Expr5(rest));
    }
    ErrorIfNotSkipToken(')');
  }
}

// Fills the argument slots in the order written and stops before the closing parenthesis, which
// ParseFunction checks. Each argument is attached as soon as it is parsed, so the guard there can
// free it if a later one fails.
void TExpressionParser::ParseFunctionArguments(TExpToken* node, int keywordIndex,
                                               TParseOptions options, TParseOptions rest) {
  const TKeyword& k = kKeywords[keywordIndex];
  switch (k.Syntax) {
    case TSyntax::kAggregate:
      // COUNT(*) counts rows.
      node->SetArgument(0, Expr5(k.Operator == eoCOUNT ? options.With(pmAllowAllFields) : rest));
      if (k.Operator == eoLIST && SkipToken(',')) node->SetArgument(1, Expr5(rest));
      break;
    case TSyntax::kOneArg:
      node->SetArgument(0, Expr5(rest));
      break;
    case TSyntax::kTwoArgs:
      node->SetArgument(0, Expr5(rest));
      // The separator comes from the table row, so one branch serves LEFT(Name FOR 3) and POS('a'
      // IN Name) alike.
      SkipKeywordOrComma(k.Separator);
      node->SetArgument(1, Expr5(rest));
      break;
    case TSyntax::kTwoArgsComma:
      node->SetArgument(0, Expr5(rest));
      ErrorIfNotSkipToken(',');
      node->SetArgument(1, Expr5(rest));
      break;
    case TSyntax::kSubstring:
      node->SetArgument(0, Expr5(rest));
      SkipKeywordOrComma("FROM");
      node->SetArgument(1, Expr5(rest));
      // The length is optional; without it argument 2 is not set.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        node->SetArgument(2, Expr5(rest));
      }
      break;
    // REPLACE('a' WITH 'b' IN Name) puts the text to find in slot 0, the replacement in slot 1 and
    // the searched text in slot 2.
    case TSyntax::kReplace:
      node->SetArgument(0, Expr5(rest));
      SkipKeywordOrComma("WITH");
      node->SetArgument(1, Expr5(rest));
      SkipKeywordOrComma("IN");
      node->SetArgument(2, Expr5(rest));
      break;
    case TSyntax::kCast:
      node->SetArgument(0, Expr1(rest));
      SkipKeywordOrComma("AS");
      ParseDataTypeExpression(node, options, /*ignoreMissing=*/false);
      break;
    case TSyntax::kTrim:
      ParseTrimArguments(node, rest);
      break;
    // Builds the shape TRIM has, with the characters to trim in slot 0 and the text in slot 1.
    // ALLTRIM(x) is thus the same tree as TRIM(BOTH ' ' FROM x), and LTRIM and RTRIM differ only
    // in the operator from their rows.
    case TSyntax::kTrimBlanks: {
      TExpToken* blank = GetNewExpToken();
      // Attached before it is filled in, so that the node's guard already covers it.
      node->SetArgument(0, blank);
      blank->TokenLiteral = " ";
      blank->TokenType = etCONST;
      SetStringValue(blank, " ", 2);
      node->SetArgument(1, Expr5(rest));
      break;
    }
    case TSyntax::kExtract:
      ParseExtractArguments(node, rest);
      break;
    case TSyntax::kOptionalSecond:
      node->SetArgument(0, Expr5(rest));
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        // Only a primary is taken: ROUND(x, 2) works, but in ROUND(x, 1 + 1) parsing stops after
        // the first 1 and the closing parenthesis is missed. ROUND(x, (1 + 1)) is accepted.
        node->SetArgument(1, Expr8(rest));
      }
      break;
    case TSyntax::kIf:
    case TSyntax::kIfNull: {
      // IF's operands may be conditions; "*" stays as the caller allows it.
      const TParseOptions operands =
          k.Syntax == TSyntax::kIf ? options.With(pmAllowExtPredicates) : rest;
      node->SetArgument(0, Expr1(operands));
      SkipKeywordOrComma("THEN");
      node->SetArgument(1, Expr1(operands));
      SkipKeywordOrComma("ELSE");
      node->SetArgument(2, Expr1(operands));
      break;
    }
    case TSyntax::kNullIf:
      node->SetArgument(0, Expr1(rest));
      if (!SkipToken(',')) ExpectedExpressionError(",", /*saved=*/false);
      node->SetArgument(1, Expr1(rest));
      break;
    case TSyntax::kCoalesce: {
      int32_t index = 0;
      // The loop body runs first, so at least one operand is required: in COALESCE() the ")"
      // starts no expression and raises an error. A single operand is accepted.
      do {
        node->SetArgument(index++, Expr1(rest));
      } while (SkipToken(','));
      break;
    }
    case TSyntax::kTextSearch:
      node->SetArgument(0, Expr5(rest));
      SkipKeywordOrComma("IN");
      node->SetArgument(1, Expr8(rest));
      break;
    case TSyntax::kTableName:
      node->SetArgument(0, Expr8(rest));
      break;
    // Not reached from ParseFunction, which sends the syntaxes without required parentheses
    // elsewhere.
    default:
      break;
  }
}

void TExpressionParser::ParseTrimArguments(TExpToken* node, TParseOptions rest) {
  // The word is mandatory and replaces the operator set from the table row, so TRIM(x) alone is an
  // error; ALLTRIM is the short form.
  if (CheckTokenSymbol("LEADING"))
    node->TokenOperator = eoTRIMLEADING;
  else if (CheckTokenSymbol("TRAILING"))
    node->TokenOperator = eoTRIMTRAILING;
  else if (CheckTokenSymbol("BOTH"))
    node->TokenOperator = eoTRIMBOTH;
  else
    ExpectedExpressionError("LEADING, TRAILING, or BOTH", /*saved=*/false);
  NextToken();
  node->SetArgument(0, Expr8(rest));
  SkipKeywordOrComma("FROM");
  node->SetArgument(1, Expr5(rest));
}

void TExpressionParser::ParseExtractArguments(TExpToken* node, TParseOptions rest) {
  int part = 0;
  while (part < 10 && !CheckTokenSymbol(kExtractParts[part])) ++part;
  // The loop ran past the last name, so the token is no known part.
  if (part == 10) ExpectedExpressionError(kExtractPartList, /*saved=*/false);
  // MONTH, found at position 1, gives the operator one after eoEXTRACTYEAR.
  node->TokenOperator = static_cast<TExpOperator>(eoEXTRACTYEAR + part);
  NextToken();
  SkipKeywordOrComma("FROM");
  node->SetArgument(0, Expr5(rest));
}

// Builds a node with two lists: the conditions in argument 0 and the results in argument 1, which
// always ends with one entry more. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END becomes the
// conditions x = 1 and x = 2 and the results 'a', 'b' and NULL. Without an operand, each WHEN
// expression is itself the condition.
TExpToken* TExpressionParser::ParseCase(TParseOptions options) {
  const TParseOptions rest = options.Without(pmAllowAllFields);
  TExpToken* node = GetNewExpToken();
  TExpToken* operand = nullptr;
  // The operand is not attached to the tree, so it needs freeing beside the node. It is still null
  // in a CASE without an operand, and FreeExpression is then called with null.
  TScopeGuard drop([&] {
    FreeExpression(node);
    FreeExpression(operand);
  });
  node->TokenType = etFUNC;
  node->TokenOperator = eoCASE;
  TExpToken* conditions = GetNewExpToken();
  node->SetArgument(0, conditions);
  conditions->TokenType = etFUNC;
  conditions->TokenOperator = eoCASEOPTION;
  TExpToken* results = GetNewExpToken();
  node->SetArgument(1, results);
  results->TokenType = etFUNC;
  results->TokenOperator = eoCASERESULT;
  NextToken();

  // The operand is copied into every condition and freed: a "?" in it would
  // leave its statement a parameter node that no longer exists, and the
  // copies would never receive the bound value. So it takes none.
  if (!CheckTokenSymbol("WHEN")) operand = Expr1(rest.Without(pmAllowParameters));
  // Requires at least one WHEN, so the condition list is not empty in a finished CASE.
  ErrorIfNotSymbol("WHEN");
  // Measured once, as the operand does not change between the copies.
  const int64_t operand_nodes = operand != nullptr ? CopyCost(operand) : 0;
  while (CheckTokenSymbol("WHEN")) {
    NextToken();
    if (operand != nullptr) {
      // The total is kept in a member, so nested CASE expressions add to the same count, where
      // copies of copies would otherwise multiply. It is raised and checked before the copy is
      // made. An operand a + b costs 3 nodes, so ten WHENs add 30.
      case_copy_nodes_ += operand_nodes;
      if (case_copy_nodes_ > kMaxCaseOperandCopyNodes)
        RaiseParseError("CASE operands copied into more than " +
                            std::to_string(kMaxCaseOperandCopyNodes) + " nodes in " +
                            error_context_,
                        CurLine(), CurColumn());
      // Each condition compares its own copy of the operand.
      MarkSaveToken();
      TExpToken* equal = GetNewExpToken();
      // Using the current count as the index appends the entry.
      conditions->SetArgument(conditions->ArgumentCount(), equal);
      equal->TokenLiteral = "=";
      equal->TokenType = etBINARY;
      equal->TokenOperator = eoEQ;
      equal->DataType = dtBoolean;
      equal->LeftExpToken.reset(CopyExpression(operand));
      // Parsed straight into the tree and not copied here, so unlike the operand it may contain a
      // "?".
      equal->RightExpToken.reset(Expr1(rest));
    } else {
      conditions->SetArgument(conditions->ArgumentCount(), Expr1(rest));
    }
    ErrorIfNotSymbol("THEN");
    NextToken();
    results->SetArgument(results->ArgumentCount(), Expr1(rest));
  }
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    results->SetArgument(results->ArgumentCount(), Expr1(rest));
  } else {
    // A missing ELSE gets an explicit NULL constant, which keeps the result list one longer than
    // the condition list whichever way the CASE is written.
    TExpToken* null_value = GetNewExpToken();
    results->SetArgument(results->ArgumentCount(), null_value);
    null_value->TokenLiteral = "NULL";
    null_value->TokenType = etCONST;
    null_value->IsNull = true;
  }
  ErrorIfNotSymbol("END");
  NextToken();
  FreeExpression(operand);  // only its copies stay in the tree
  // Directly follows the free: if a step between them raised an error, the guard would free the
  // operand a second time.
  drop.Dismiss();
  return node;
}

// The definition fixes the number of arguments. With two parameters, F(1) fails where the comma is
// expected and F(1, 2, 3) where the closing parenthesis is. The parentheses are required even when
// there are no parameters.
TExpToken* TExpressionParser::ParseCustomFunction(const TFunctionDefinition& definition,
                                                  TParseOptions options) {
  TExpToken* node = GetNewExpToken();
  TScopeGuard drop([&] { FreeExpression(node); });
  node->TokenType = etFUNC;
  node->TokenOperator = eoCUSTOMFUNC;
  node->DataType = definition.ResultType;
  node->SubType = definition.ResultSubType;
  // The size is the largest for the result type, since the length of an actual result is not known
  // while parsing.
  node->SetDataSize(GetMaxValueSize(definition.ResultType, definition.ResultSubType));
  NextToken();
  ErrorIfNotSkipToken('(');
  for (int32_t i = 0; i < definition.ParamCount; ++i) {
    if (i > 0) ErrorIfNotSkipToken(',');
    node->SetArgument(i, Expr1(options.Without(pmAllowAllFields)));
  }
  ErrorIfNotSkipToken(')');
  drop.Dismiss();
  return node;
}

}  // namespace kormel
