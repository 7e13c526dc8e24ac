/*
 * Checks how the expression parser turns function calls, keyword forms, casts and CASE into trees,
 * and what it reports for texts it refuses. Tables of texts go through ParseText, whose outcome
 * holds the dumped tree or else the error code, message, line and column. Where the type, size or
 * buffer of a node matters, ParseTree hands over the tree itself, and the test releases it with
 * FreeExpression. The column type test drives the parser token by token, and the custom function
 * test first registers a callback with an engine and loads its list before parsing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::kAllOptions;
using testing::kFilterOptions;
using testing::ParseText;

// Every built-in function in each of its spellings; the forms of one
// function give one tree.
TEST(FunctionSyntaxTest, EveryFunctionAndKeywordForm) {
  struct Case {
    const char* text;
    // The dump writes operators as functions too, so it also pins down grouping: ACOS(x) + ASIN(x)
    // + ATAN(x) must give ADD(ADD(ACOS(x),ASIN(x)),ATAN(x)), grouped from the left.
    const char* tree;
  };
  // Arguments are expected in one fixed order whatever the spelling. LTRIM(a) gains the blank that
  // TRIM(LEADING ' ' FROM a) writes out, so both give TRIMLEADING(' ',a), and #32 dumps as the
  // character ' '. In a cast, the numbers in angle brackets are type and subtype, while a length
  // or precision follows as further arguments. A searched CASE without ELSE gains a NULL result.
  const Case cases[] = {
      {"SUM(a)", "SUM(a)"},
      {"RunSum(a + 1)", "RUNSUM(ADD(a,1))"},
      {"AVG(a) + STDDEV(b)", "ADD(AVG(a),STDDEV(b))"},
      {"MIN(a) < MAX(b)", "LT(MIN(a),MAX(b))"},
      {"COUNT(*)", "COUNT(*)"},
      {"COUNT(a)", "COUNT(a)"},
      {"LIST(a)", "LIST(a)"},
      {"LIST(a, ';')", "LIST(a,';')"},
      {"LOWER(a) = LCASE(b)", "EQ(LOWER(a),LOWER(b))"},
      {"UPPER(a) = ucase(b)", "EQ(UPPER(a),UPPER(b))"},
      {"LEFT(Name, 3)", "LEFT(Name,3)"},
      {"LEFT(Name FOR 3)", "LEFT(Name,3)"},
      {"RIGHT(Name for 2)", "RIGHT(Name,2)"},
      {"REPEAT('ab', 3)", "REPEAT('ab',3)"},
      {"CONCAT(a WITH b)", "CONCAT(a,b)"},
      {"CONCAT(a, b)", "CONCAT(a,b)"},
      {"LENGTH(a)", "LENGTH(a)"},
      {"SUBSTRING(a FROM 2)", "SUBSTRING(a,2)"},
      {"SUBSTRING(a, 2, 3)", "SUBSTRING(a,2,3)"},
      {"SUBSTRING(a FROM 2 FOR 3)", "SUBSTRING(a,2,3)"},
      {"REPLACE('a' WITH 'b' IN c)", "REPLACE('a','b',c)"},
      {"REPLACE('a', 'b', c)", "REPLACE('a','b',c)"},
      {"POS('a' IN b) + POSITION('a', b)", "ADD(POS('a',b),POS('a',b))"},
      {"OCCURS('a' IN b)", "OCCURS('a',b)"},
      {"CAST(a AS INTEGER)", "CAST<6,0>(a)"},
      {"CAST(a, VARCHAR(20))", "CAST<1,0>(a,20)"},
      {"CAST(a + 1 AS DECIMAL(10, 2))", "CAST<8,0>(ADD(a,1),10,2)"},
      {"TRIM(LEADING ' ' FROM a)", "TRIMLEADING(' ',a)"},
      {"TRIM(TRAILING 'x', a)", "TRIMTRAILING('x',a)"},
      {"TRIM(BOTH #32 FROM a)", "TRIMBOTH(' ',a)"},
      {"LTRIM(a)", "TRIMLEADING(' ',a)"},
      {"RTRIM(a)", "TRIMTRAILING(' ',a)"},
      {"ALLTRIM(a)", "TRIMBOTH(' ',a)"},
      {"EXTRACT(YEAR FROM d)", "EXTRACTYEAR(d)"},
      {"EXTRACT(month, d)", "EXTRACTMONTH(d)"},
      {"EXTRACT(WEEK FROM d)", "EXTRACTWEEK(d)"},
      {"EXTRACT(DAY FROM d)", "EXTRACTDAY(d)"},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACTDAYOFWEEK(d)"},
      {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACTDAYOFYEAR(d)"},
      {"EXTRACT(HOUR FROM d)", "EXTRACTHOUR(d)"},
      {"EXTRACT(MINUTE FROM d)", "EXTRACTMINUTE(d)"},
      {"EXTRACT(SECOND FROM d)", "EXTRACTSECOND(d)"},
      {"EXTRACT(MSECOND FROM d)", "EXTRACTMSECOND(d)"},
      {"YEARSFROMMSECS(n)", "MSECSYEARS(n)"},
      {"DAYSFROMMSECS(n)", "MSECSDAYS(n)"},
      {"HOURSFROMMSECS(n)", "MSECSHOURS(n)"},
      {"MINSFROMMSECS(n)", "MSECSMINS(n)"},
      {"SECSFROMMSECS(n)", "MSECSSECS(n)"},
      {"MSECSFROMMSECS(n)", "MSECSMSECS(n)"},
      {"ABS(-1)", "ABS(MINUS(1))"},
      {"ROUND(x)", "ROUND(x)"},
      {"ROUND(x TO 2)", "ROUND(x,2)"},
      {"ROUND(x, 2)", "ROUND(x,2)"},
      {"MOD(a, b)", "MOD(a,b)"},
      {"ACOS(x) + ASIN(x) + ATAN(x)", "ADD(ADD(ACOS(x),ASIN(x)),ATAN(x))"},
      {"ATAN2(y, x)", "ATAN2(y,x)"},
      {"CEILING(x) + CEIL(x)", "ADD(CEILING(x),CEILING(x))"},
      {"COS(x) + COT(x) + DEGREES(x) + EXP(x)", "ADD(ADD(ADD(COS(x),COT(x)),DEGREES(x)),EXP(x))"},
      {"FLOOR(x)", "FLOOR(x)"},
      {"LOG(x) + LOG10(x)", "ADD(LOG(x),LOG10(x))"},
      {"PI", "PI()"},
      {"PI()", "PI()"},
      {"POWER(x TO 2)", "POWER(x,2)"},
      {"POWER(x, 2)", "POWER(x,2)"},
      {"RADIANS(x)", "RADIANS(x)"},
      {"RAND", "RAND()"},
      {"RAND()", "RAND()"},
      {"RAND(10)", "RAND(10)"},
      {"RAND(RANGE 10)", "RAND(10)"},
      {"SIGN(x) + SIN(x) + SQRT(x) + TAN(x)", "ADD(ADD(ADD(SIGN(x),SIN(x)),SQRT(x)),TAN(x))"},
      {"TRUNCATE(x)", "TRUNCATE(x)"},
      {"TRUNC(x TO 1)", "TRUNCATE(x,1)"},
      {"IF(a > 1 THEN 'x' ELSE 'y')", "IF(GT(a,1),'x','y')"},
      {"IF(a BETWEEN 1 AND 2, b, c)", "IF(BETWEEN(a,1,2),b,c)"},
      {"IFNULL(a THEN 1 ELSE 2)", "IFNULL(a,1,2)"},
      {"IFNULL(a, 1, 2)", "IFNULL(a,1,2)"},
      {"NULLIF(a, 0)", "NULLIF(a,0)"},
      {"COALESCE(a)", "COALESCE(a)"},
      {"COALESCE(a, b, 'c')", "COALESCE(a,b,'c')"},
      {"TEXTSEARCH('x y' IN Notes)", "TEXTSEARCH('x y',Notes)"},
      {"TEXTOCCURS('x', Notes)", "TEXTOCCURS('x',Notes)"},
      {"LASTAUTOINC('Sales')", "LASTAUTOINC('Sales')"},
      {"IDENT_CURRENT('Sales')", "IDENTCURRENT('Sales')"},
      {"CURRENT_DATE", "CURDATE()"},
      {"CURRENT_TIME()", "CURTIME()"},
      {"CURRENT_TIMESTAMP", "CURTIMESTAMP()"},
      {"CURRENT_GUID()", "CURGUID()"},
      {"CASE WHEN a THEN 1 END", "CASE(CASEOPTION(a),CASERESULT(1,NULL))"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       "CASE(CASEOPTION(EQ(x,1),EQ(x,2)),CASERESULT('a','b','c'))"},
  };
  for (const Case& c : cases) {
    const auto outcome = ParseText(c.text, kAllOptions);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text and outcome tell which row failed and why.
    EXPECT_EQ(outcome.Tree, c.tree) << c.text << " " << outcome;
  }
}

// Pins what a node already knows before evaluation. A different type or size here changes what
// later code sees even when the dumped tree stays the same.
TEST(FunctionSyntaxTest, ParseTimeTypesAndSizes) {
  struct Case {
    const char* text;
    uint8_t dataType;
    // Bytes of the value, with 0 where parsing leaves the size open. 'abc' takes 4, one more than
    // its three characters.
    int32_t dataSize;
  };
  // A type of 0 means the parser assigns none, as for ABS(x) and NULL. 2147483648 is one more than
  // a signed 32-bit integer can hold, so it has to become a dtLargeInt of 8 bytes.
  const Case cases[] = {
      {"LENGTH(a)", dtInteger, 4},        {"POS('a', b)", dtInteger, 4},
      {"EXTRACT(DAY FROM d)", dtInteger, 4}, {"SIGN(x)", dtInteger, 4},
      {"CEILING(x)", dtLargeInt, 8},      {"FLOOR(x)", dtLargeInt, 8},
      {"SQRT(x)", dtFloat, 8},            {"PI", dtFloat, 8},
      {"RAND", dtFloat, 8},               {"UPPER(a)", dtString, 0},
      {"TEXTSEARCH('a' IN b)", dtBoolean, 0}, {"TEXTOCCURS('a' IN b)", dtWord, 0},
      {"LASTAUTOINC('t')", dtInteger, 4}, {"CURRENT_DATE", dtDate, 4},
      {"CURRENT_TIME", dtTime, 4},        {"CURRENT_TIMESTAMP", dtTimestamp, 8},
      {"CURRENT_GUID", dtString, 39},     {"ABS(x)", 0, 0},
      {"TRUE", dtBoolean, 2},             {"'abc'", dtString, 4},
      {"#65", dtString, 3},               {"NULL", 0, 0},
      {"2147483648", dtLargeInt, 8},      {"1.5", dtFloat, 8},
  };
  for (const Case& c : cases) {
    TExpToken* tree = testing::ParseTree(c.text, kAllOptions);
    // ASSERT is needed because the next lines dereference the tree. It leaves the whole test, so
    // later rows are not checked after a failed parse.
    ASSERT_NE(tree, nullptr) << c.text;
    EXPECT_EQ(tree->DataType, c.dataType) << c.text;
    EXPECT_EQ(tree->DataSize(), c.dataSize) << c.text;
    // The caller owns what ParseTree returns, so each pass of the loop frees its own tree.
    FreeExpression(tree);
  }
}

TEST(FunctionSyntaxTest, TrimBlanksAndCaseCopiesAreMadeByTheParser) {
  TExpToken* tree = testing::ParseTree("LTRIM(x)", kAllOptions);
  ASSERT_NE(tree, nullptr);
  // The blank is argument 0 and the trimmed operand follows it, the same order as in TRIMLEADING('
  // ',a).
  const TExpToken* blank = tree->GetArgument(0);
  EXPECT_EQ(blank->TokenLiteral, " ");
  // Two bytes for one character: the blank and the zero after it, which the comparison below
  // checks as well.
  EXPECT_EQ(blank->DataSize(), 2);
  EXPECT_EQ(std::memcmp(blank->Value(), " \0", 2), 0);
  FreeExpression(tree);

  // The operand is a sum rather than a plain column, so the copies must reproduce a subtree and
  // not just a single node. There is no ELSE, which the last check of this test relies on.
  tree = testing::ParseTree("CASE x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", kAllOptions);
  ASSERT_NE(tree, nullptr);
  // Argument 0 of the CASE holds the conditions and argument 1 the results. With an operand, each
  // condition is an equality whose left side is the operand and whose right side is the WHEN
  // value.
  const TExpToken* first = tree->GetArgument(0)->GetArgument(0);
  const TExpToken* second = tree->GetArgument(0)->GetArgument(1);
  EXPECT_EQ(first->TokenLiteral, "=");
  // This compares addresses, not content. The dump on the next line checks what the first copy
  // contains.
  EXPECT_NE(first->LeftExpToken, second->LeftExpToken);  // each its own copy
  EXPECT_EQ(testing::DumpTree(first->LeftExpToken.get()), "ADD(x,1)");
  // Two WHENs fill results 0 and 1, so index 2 is the ELSE result, a NULL added by the parser.
  EXPECT_EQ(tree->GetArgument(1)->GetArgument(2)->TokenLiteral, "NULL");
  FreeExpression(tree);
}

// Each WHEN gets its own copy of the operand, so a short text must not be
// able to ask for millions of nodes.
TEST(FunctionSyntaxTest, CaseOperandCopiesAreBounded) {
  // The limit itself is still allowed, since the message speaks of more than 10000. The numbers in
  // this test are chosen to pass it narrowly.
  const std::string message =
      "CASE operands copied into more than 10000 nodes in filter expression";
  std::string text = "CASE a";
  // One column plus 99 additions, each bringing an operator node and a column node: 1 + 2 * 99 =
  // 199.
  for (int i = 0; i < 99; ++i) text += "+a";  // 199 nodes
  // 50 copies make 50 * 199 = 9950 nodes, still within the limit, and the 51st brings the count to
  // 10149.
  for (int i = 0; i < 51; ++i) text += " WHEN 1 THEN 1";
  const auto outcome = ParseText(text + " END", kAllOptions);
  EXPECT_EQ(outcome.Message, message);
  // Columns count from 1, and text does not include the final END. The last " WHEN 1 THEN 1" is 14
  // characters long and its first 1 stands 8 characters before the end of text, which is column
  // size - 7.
  EXPECT_EQ(outcome.Column, static_cast<int32_t>(text.size()) - 7);  // after the 51st WHEN

  // A long value counts a node for every 1,024 bytes of its buffer.
  text = "CASE '" + std::string(102400, 'x') + "'";
  // 102400 / 1024 is 100, and 100 WHENs at 100 nodes would be exactly 10000, which is not over the
  // limit. The error is therefore expected only if each WHEN counts for more than 100.
  for (int i = 0; i < 100; ++i) text += " WHEN 1 THEN 1";
  EXPECT_EQ(ParseText(text + " END", kAllOptions).Message, message);
}

// Runs each type name through a cast, where type and subtype show up as numbers in the dump.
TEST(FunctionSyntaxTest, EveryDataTypeName) {
  struct Case {
    const char* type;
    const char* tree;
  };
  // The codes are written as plain numbers, so renumbering a data type or subtype constant fails
  // here even if the parser is untouched. Names that mean the same type share a code: AUTOINC and
  // INT IDENTITY are both <6,29>, MEMO and LONGVARCHAR both <3,22>. Types differing only in
  // subtype stay apart, such as CHAR <1,31> and VARCHAR <1,0>.
  const Case cases[] = {
      {"SMALLINT", "CAST<5,0>(a)"},
      {"WORD", "CAST<12,0>(a)"},
      {"INTEGER", "CAST<6,0>(a)"},
      {"INT IDENTITY", "CAST<6,29>(a)"},
      {"LARGEINT", "CAST<18,0>(a)"},
      {"AUTOINC", "CAST<6,29>(a)"},
      {"DECIMAL", "CAST<8,0>(a)"},
      {"NUMERIC(10, 2)", "CAST<8,0>(a,10,2)"},
      {"FLOAT(8,2)", "CAST<7,0>(a,8,2)"},
      {"MONEY", "CAST<7,21>(a)"},
      {"CHARACTER(10)", "CAST<1,31>(a,10)"},
      {"CHAR(1)", "CAST<1,31>(a,1)"},
      {"VARCHAR(10)", "CAST<1,0>(a,10)"},
      {"WIDECHAR(10)", "CAST<1,32>(a,10)"},
      {"GUID", "CAST<1,50>(a)"},
      {"BYTES(4)", "CAST<9,0>(a,4)"},
      {"BINARY(4)", "CAST<9,0>(a,4)"},
      {"VARBYTES(4)", "CAST<15,0>(a,4)"},
      {"VARBINARY(4)", "CAST<15,0>(a,4)"},
      {"DATE", "CAST<2,0>(a)"},
      {"TIME", "CAST<10,0>(a)"},
      {"TIMESTAMP", "CAST<11,0>(a)"},
      {"BOOLEAN", "CAST<4,0>(a)"},
      {"BOOL", "CAST<4,0>(a)"},
      {"BIT", "CAST<4,0>(a)"},
      {"BLOB", "CAST<3,0>(a)"},
      {"LONGVARBINARY", "CAST<3,0>(a)"},
      {"LONGVARCHAR", "CAST<3,22>(a)"},
      {"MEMO", "CAST<3,22>(a)"},
      {"GRAPHIC", "CAST<3,26>(a)"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("CAST(a AS ") + c.type + ")";
    EXPECT_EQ(ParseText(text, kAllOptions).Tree, c.tree) << text;
  }
}

// Calls the data type rule directly on a caller's node, outside any cast, and checks what it
// consumes and which fields it overwrites.
TEST(FunctionSyntaxTest, DataTypesForColumnDefinitions) {
  TExpressionParser parser(nullptr);
  parser.SetExpression("Unknown MEMO", 1, 1);
  // ParseDataTypeExpression looks at the current token, so the first one has to be read before the
  // call.
  parser.NextToken();
  TExpToken field;
  // Starts with a subtype other than the expected one, so that the later stMemo check proves it
  // was replaced.
  field.SubType = stFixedChar;
  // With ignoreMissing set, an unknown name gives false instead of an error and stays the current
  // token, leaving the caller free to read it as something else.
  EXPECT_FALSE(parser.ParseDataTypeExpression(&field, {}, /*ignoreMissing=*/true));
  EXPECT_TRUE(parser.CheckTokenSymbol("Unknown"));  // not consumed
  parser.NextToken();
  EXPECT_TRUE(parser.ParseDataTypeExpression(&field, {}, /*ignoreMissing=*/true));
  EXPECT_EQ(field.DataType, dtBlob);
  EXPECT_EQ(field.SubType, stMemo);

  // A type without a subtype of its own keeps the node's.
  parser.SetExpression("DATE", 1, 1);
  parser.NextToken();
  // The node is reused on purpose and still holds stMemo from the parse before. A caller that
  // reuses a node must reset SubType itself if the old one is not wanted.
  EXPECT_TRUE(parser.ParseDataTypeExpression(&field, {}, false));
  EXPECT_EQ(field.DataType, dtDate);
  EXPECT_EQ(field.SubType, stMemo);
}

// Checks error texts and positions together, because a message that names the right token at the
// wrong column would mislead the user just as much.
TEST(FunctionSyntaxTest, BadFunctionTexts) {
  struct Case {
    const char* text;
    TParseOptions options;
    // Leaves out the shared ending " in filter expression", which the loop appends. The blank
    // after "found" in some rows is part of the expected text and must not be trimmed.
    const char* message;
    // Counted from 1, at the start of the offending token: in LEFT(Name 3) the 3 is at column 11.
    // When the text ends too early it is one past the last character, so UPPER(a, 7 characters
    // long, reports 8.
    int32_t column;
  };
  // The options decide some rows: SUM, ? and * are refused under kFilterOptions, and IS NULL
  // inside IFNULL is refused once pmAllowExtPredicates is taken away. Most other rows allow
  // everything, so that the syntax alone causes the error.
  const Case cases[] = {
      {"#256", kAllOptions, "Expected character constant but instead found #256", 1},
      {"#", kAllOptions, "Expected character constant but instead found #", 1},
      {"#99999999999", kAllOptions, "Expected character constant but instead found #99999999999",
       1},
      {"1.2.3", kAllOptions, "Expected numeric expression but instead found 1.2.3", 1},
      {"1e999", kAllOptions, "Expected numeric expression but instead found 1e999", 1},
      {"SUM(a)", kFilterOptions, "Invalid expression SUM found ", 1},
      {"SUM(*)", kAllOptions, "Invalid expression * found ", 5},
      {"COUNT(*) + *", kAllOptions, "Invalid expression * found ", 12},
      {"?", kFilterOptions, "Invalid expression ? found ", 1},
      {"*", kFilterOptions, "Invalid expression * found ", 1},
      {"t.a", kFilterOptions, "Invalid expression . found ", 2},
      {"t.", kAllOptions, "Missing identifier", 3},
      {"t.'a'", kAllOptions, "Expected identifier but instead found 'a'", 3},
      {"t.*", testing::kWhereOptions, "Invalid expression * found ", 3},
      {"LEFT(Name 3)", kAllOptions, "Expected FOR or , but instead found 3", 11},
      {"Left = 1", kAllOptions, "Expected ( but instead found =", 6},
      {"UPPER(a", kAllOptions, "Missing )", 8},
      {"CONCAT(a b)", kAllOptions, "Expected WITH or , but instead found b", 10},
      {"SUBSTRING(a 1)", kAllOptions, "Expected FROM or , but instead found 1", 13},
      {"REPLACE(a, b c)", kAllOptions, "Expected IN or , but instead found c", 14},
      {"POS(a b)", kAllOptions, "Expected IN or , but instead found b", 7},
      {"CAST(a INTEGER)", kAllOptions, "Expected AS or , but instead found INTEGER", 8},
      {"CAST(a AS INTEGRAL)", kAllOptions, "Expected SQL data type but instead found INTEGRAL",
       11},
      {"CAST(a AS DECIMAL(10))", kAllOptions, "Expected , but instead found )", 21},
      {"CAST(a AS CHAR)", kAllOptions, "Expected ( but instead found )", 15},
      {"POWER(a b)", kAllOptions, "Expected TO or , but instead found b", 9},
      {"TRIM(a FROM b)", kAllOptions, "Expected LEADING, TRAILING, or BOTH but instead found a",
       6},
      {"TRIM(LEADING 'a' b)", kAllOptions, "Expected FROM or , but instead found b", 18},
      {"EXTRACT(QUARTER FROM d)", kAllOptions,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found QUARTER",
       9},
      {"MOD(a b)", kAllOptions, "Expected , but instead found b", 7},
      {"ATAN2(a)", kAllOptions, "Expected , but instead found )", 8},
      {"NULLIF(a b)", kAllOptions, "Expected , but instead found b", 10},
      {"IF(a b)", kAllOptions, "Expected THEN or , but instead found b", 6},
      {"IF(a, b c)", kAllOptions, "Expected ELSE or , but instead found c", 9},
      {"IFNULL(a IS NULL, 1, 2)", kAllOptions.Without(pmAllowExtPredicates),
       "Invalid expression IS NULL found ", 10},
      {"PI(1)", kAllOptions, "Expected ) but instead found 1", 4},
      {"RAND(RANGE)", kAllOptions, "Expected expression but instead found )", 11},
      {"CURRENT_DATE(", kAllOptions, "Missing )", 14},
      {"COALESCE()", kAllOptions, "Expected expression but instead found )", 10},
      {"TEXTSEARCH('a' b)", kAllOptions, "Expected IN or , but instead found b", 16},
      {"CASE a THEN 1 END", kAllOptions, "Expected WHEN but instead found THEN", 8},
      {"CASE WHEN a 'x' END", kAllOptions, "Expected THEN but instead found 'x'", 13},
      {"CASE x WHEN 1 THEN 2", kAllOptions, "Missing END", 21},
      {"CASE x WHEN 1 THEN 2 ELSE 3 4", kAllOptions, "Expected END but instead found 4", 29},
  };
  for (const Case& c : cases) {
    const auto outcome = ParseText(c.text, c.options);
    EXPECT_EQ(outcome.Code, KORMEL_INVALIDFILTER) << c.text;
    EXPECT_EQ(outcome.Message, std::string(c.message) + " in filter expression") << c.text;
    // Every text here is a single line, so the line number stays 1.
    EXPECT_EQ(outcome.Line, 1) << c.text;
    EXPECT_EQ(outcome.Column, c.column) << c.text;
  }
}

// Callback that supplies the custom functions. It replaces the whole definitions vector with a
// copy of the list behind clientData, so that list must still exist when the engine calls it.
void ListFunctions(intptr_t clientData, std::vector<TFunctionDefinition>& definitions) {
  auto* list = reinterpret_cast<std::vector<TFunctionDefinition>*>(clientData);
  definitions = *list;
}

// Builds a definition whose parameters are all dtInteger. With params 0 the function takes none
// and is called with empty parentheses.
TFunctionDefinition Definition(const char* name, uint8_t resultType, int params) {
  TFunctionDefinition d{};
  d.SetName(name);
  d.ResultType = resultType;
  for (int i = 0; i < params; ++i) d.AddParam(dtInteger, 0);
  return d;
}

// Covers name lookup, the exact number of arguments and the result type of functions that a
// callback supplies.
TEST(FunctionSyntaxTest, CustomFunctionsTakeExactlyTheirParameters) {
  TDataEngine engine;
  std::vector<TFunctionDefinition> list{Definition("Twice", dtInteger, 1),
                                        Definition("NOW2", dtTimestamp, 0),
                                        Definition("Upper", dtString, 1)};
  // The callback has to be set before LoadCustomFunctions, which is the step that asks it for the
  // list. The cast to intptr_t is undone in ListFunctions, so both must name the same vector type.
  engine.SetGetCustomFunctionsCallback(reinterpret_cast<intptr_t>(&list), ListFunctions);
  engine.LoadCustomFunctions();

  struct Case {
    const char* text;
    const char* tree;
    // Empty where the text must parse. Rows with a message expect an empty tree instead.
    const char* message;
  };
  // Lookup ignores case, as twice finds Twice. Parentheses are required even without parameters,
  // unlike built-in names such as PI.
  const Case cases[] = {
      {"twice(a + 1) = 2", "EQ(CUSTOMFUNC(ADD(a,1)),2)", ""},
      {"Now2()", "CUSTOMFUNC()", ""},
      {"UPPER(a)", "UPPER(a)", ""},  // built-in names win
      {"Twice", "", "Missing ("},
      {"Twice(1, 2)", "", "Expected ) but instead found ,"},
      {"Twice()", "", "Expected expression but instead found )"},
      {"Thrice(1)", "", "Invalid expression ( found "},  // a column, then leftover
  };
  for (const Case& c : cases) {
    const auto outcome = ParseText(c.text, kAllOptions);
    EXPECT_EQ(outcome.Tree, c.tree) << c.text << " " << outcome;
    if (c.message[0] != '\0') {
      EXPECT_EQ(outcome.Message, std::string(c.message) + " in filter expression") << c.text;
    }
  }
  // The dump shows just CUSTOMFUNC, so name, type and size are read from the node itself. The size
  // follows from the result type: 8 bytes, as for CURRENT_TIMESTAMP.
  TExpToken* tree = testing::ParseTree("NOW2()", kAllOptions);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->TokenLiteral, "NOW2");
  EXPECT_EQ(tree->DataType, dtTimestamp);
  EXPECT_EQ(tree->DataSize(), 8);
  FreeExpression(tree);
}

}  // namespace
}  // namespace kormel
