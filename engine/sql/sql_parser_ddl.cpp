// The grammar of CREATE TABLE, CREATE INDEX, ALTER TABLE and the table
// maintenance statements, with column constraints and table options read in
// their fixed orders.
#include <memory>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_parser.h"

namespace kormel {

namespace {

// Longest DEFAULT, MIN or MAX literal a field definition stores.
constexpr size_t kMaxStoredLiteral = 100;

// Characters of a GUID's text: braces, 32 digits and 4 hyphens.
constexpr uint16_t kGuidTextLength = 38;

// Words that end the column list of CREATE TABLE.
const TWordList kColumnListEnd = {"CONSTRAINT",  "PRIMARY", "UNIQUE", "NOCASE",    "TEXT",
                                  "DESCRIPTION", "BLOB",    "LOCALE", "ENCRYPTED", "USER"};
// Words after REDEFINE's column that are not a new name for it.
const TWordList kRedefineNotAName = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};

}  // namespace

// Accepts whatever token is current, without a check. It is used for a constraint's name and for
// description texts.
void TSqlParser::SkipAnyToken() { parser_.NextToken(); }

// Leaves flag as it was when IF is absent; once IF is read, EXISTS is required.
void TSqlParser::ParseIfExists(bool& flag) {
  if (!AtWord("IF")) return;
  parser_.NextToken();
  ExpectWord("EXISTS");
  flag = true;
}

void TSqlParser::ParseIfNotExists(bool& flag) {
  if (!AtWord("IF")) return;
  parser_.NextToken();
  ExpectWord("NOT");
  ExpectWord("EXISTS");
  flag = true;
}

// The position is that of the current token, so call this before reading the clause. The reference
// stays valid when more indexes are added, since the list holds pointers.
TCreateIndex& TSqlParser::NewCreateIndex() {
  node_.FDdlClauses.CreateIndexes.push_back(std::make_unique<TCreateIndex>(&node_));
  TCreateIndex& index = *node_.FDdlClauses.CreateIndexes.back();
  index.FLine = parser_.CurLine();
  index.FColumn = parser_.CurColumn();
  return index;
}

// UNIQUE must come before NOCASE. Flags are set but not cleared, which lets ParseCreateIndex
// preset them from the lead-in.
void TSqlParser::ParseIndexPrefix(TCreateIndex& index) {
  if (AtWord("UNIQUE")) {
    index.FUnique = true;
    parser_.NextToken();
  }
  if (AtWord("NOCASE")) {
    index.FCaseInsensitive = true;
    parser_.NextToken();
  }
}

void TSqlParser::ParseIndexField(TCreateIndex& index) {
  index.FFieldsList.push_back(std::make_unique<TCreateIndexField>(&node_));
  TCreateIndexField& field = *index.FFieldsList.back();
  parser_.MarkExpression();
  // Empty options: a key column is a bare name, without the table qualifier that ORDER BY allows.
  field.FExpressionTokens = parser_.ParseExpression8(TParseOptions{});
  field.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
  verifier_.CheckFieldTokenType(field.FExpressionTokens);
  field.FFieldName = CutShortString(field.FExpressionTokens->FieldName);
  if (AtAnyWord({"ASC", "ASCENDING"})) {
    parser_.NextToken();
  } else if (AtAnyWord({"DESC", "DESCENDING"})) {
    field.FDescending = true;
    parser_.NextToken();
  }
}

// With allowEmpty, "()" leaves FFieldsList empty and is accepted; otherwise at least one column is
// required.
void TSqlParser::ParseIndexFieldList(TCreateIndex& index, bool allowEmpty) {
  parser_.ErrorIfNotSkipToken('(');
  if (allowEmpty && parser_.SkipToken(')')) return;
  do ParseIndexField(index);
  while (parser_.SkipToken(','));
  parser_.ErrorIfNotSkipToken(')');
}

// Both parts are optional and in this order. Without COMPRESS the level keeps the value the index
// was created with, which is not the same as writing COMPRESS NONE.
void TSqlParser::ParseIndexCompression(TCreateIndex& index) {
  if (AtWord("COMPRESS")) {
    parser_.NextToken();
    if (AtWord("FULL"))
      index.FCompressionLevel = 3;
    else if (AtWord("DUPBYTE"))
      index.FCompressionLevel = 1;
    else if (AtWord("TRAILBYTE"))
      index.FCompressionLevel = 2;
    else if (AtWord("NONE"))
      index.FCompressionLevel = 0;
    else
      parser_.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    parser_.NextToken();
  }
  if (AtWord("NOKEYSTATS")) {
    index.FNoKeyStats = true;
    parser_.NextToken();
  }
}

// Reads [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) and the compression. Because the
// prefix comes before PRIMARY, callers must also enter here at UNIQUE and NOCASE.
void TSqlParser::ParsePrimaryKeyClause(TCreateIndex& index) {
  if (AtWord("CONSTRAINT")) {
    parser_.NextToken();
    SkipAnyToken();  // the constraint's name is not kept
  }
  ParseIndexPrefix(index);
  ExpectWord("PRIMARY");
  ExpectWord("KEY");
  index.FPrimaryKey = true;
  ParseIndexFieldList(index, /*allowEmpty=*/false);
  ParseIndexCompression(index);
}

// ---- Columns ----

void TSqlParser::ParseColumnDefinition(TCreateField& field, bool typeRequired) {
  // Called once for a normal column and possibly twice for REDEFINE. A field that already has its
  // name tokens is being renamed, so the second name goes to the FNew members and the old name
  // stays available; FExpressionLiteral then holds the new name's text.
  parser_.MarkExpression();
  TExpToken* name = parser_.ParseExpression8(TParseOptions{});
  const bool renaming = field.FExpressionTokens != nullptr;
  (renaming ? field.FNewExpressionTokens : field.FExpressionTokens) = name;
  field.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
  verifier_.CheckFieldTokenType(name);
  (renaming ? field.FNewFieldName : field.FFieldName) = CutShortString(name->FieldName);
  // When no type is required and none follows, the field keeps its name alone and its type members
  // stay untouched. REDEFINE relies on this to change constraints without repeating the type.
  if (!parser_.ParseDataTypeExpression(name, TParseOptions{}, /*ignoreMissing=*/!typeRequired))
    return;
  verifier_.VerifyDataTypeToken(name);
  // An argument that was not written counts as 0, so a string column without a length gets FLength
  // 0 here.
  const auto argument = [&](int32_t index) -> int64_t {
    const TExpToken* value = name->GetArgument(index);
    return value != nullptr ? IntegerConstantValue(*value) : 0;
  };
  field.FDataType = name->DataType;
  field.FSubType = name->SubType;
  if (name->DataType == dtString || name->DataType == dtBytes || name->DataType == dtVarBytes)
    field.FLength = static_cast<uint16_t>(argument(1));
  if (name->DataType == dtBCD) field.FDecimals = static_cast<uint8_t>(argument(2));
  // A GUID is stored as its 38-character text.
  if (name->DataType == dtString && name->SubType == stGUID) field.FLength = kGuidTextLength;
}

// Returns the literal as text with its sign joined on: - 5 becomes "-5". A string contributes its
// value and other tokens their written text. The sign counts toward the limit, so a minus and 99
// digits fit while a minus and 100 digits are refused.
std::string TSqlParser::ParseConstraintLiteral(const char* expected) {
  std::string sign;
  if (parser_.CheckToken('+') || parser_.CheckToken('-')) {
    sign = parser_.TokenLiteralString();
    parser_.NextToken();
  } else if (!AtAnyWord({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID",
                         "TRUE", "FALSE"}) &&
             !parser_.TokenIsString() && parser_.Token() != kTokenInteger &&
             parser_.Token() != kTokenNumber) {
    parser_.ExpectedExpressionError(expected, false);
  }
  const std::string text =
      parser_.TokenIsString() ? parser_.TokenAsString() : parser_.TokenLiteralString();
  // A definition stores 100 characters: a longer literal would be kept as
  // another value.
  if (sign.size() + text.size() > kMaxStoredLiteral)
    verifier_.GeneralError(parser_.CurLine(), parser_.CurColumn(),
                           "Literal of more than " + std::to_string(kMaxStoredLiteral) +
                               " characters");
  // Moves on only after the length check, so that error points at the literal itself and not at
  // the token behind it.
  parser_.NextToken();
  return sign + text;
}

// Constraints are optional but read once each, in the order of the tests below. In DEFAULT 0 NOT
// NULL the reader stops at NOT, and the caller then fails on the unexpected word. The Set members
// record that a constraint was written, whatever its value.
void TSqlParser::ParseColumnConstraints(TCreateField& field) {
  if (AtWord("DESCRIPTION")) {
    parser_.NextToken();
    field.FDescription = CutShortString(parser_.TokenAsString());
    field.FDescriptionSet = true;
    SkipAnyToken();
  }
  if (AtWord("NOT")) {
    parser_.NextToken();
    ExpectWord("NULL");
    field.FRequired = true;
    field.FRequiredSet = true;
  } else if (AtWord("NULLABLE")) {
    parser_.NextToken();
    field.FRequired = false;
    field.FRequiredSet = true;
  }
  // A key written on a column becomes a one-column index in the same list that the PRIMARY KEY
  // clause of the table uses.
  if (AtAnyWord({"PRIMARY", "UNIQUE"})) {
    TCreateIndex& index = NewCreateIndex();
    if (AtWord("PRIMARY")) {
      parser_.NextToken();
      ExpectWord("KEY");
      index.FPrimaryKey = true;
    } else {
      parser_.NextToken();
      index.FUnique = true;
    }
    // When REDEFINE also renames the column, the key has to refer to the new name.
    const TExpToken* column = field.FNewExpressionTokens != nullptr ? field.FNewExpressionTokens
                                                                    : field.FExpressionTokens;
    const std::string& name =
        field.FNewExpressionTokens != nullptr ? field.FNewFieldName : field.FFieldName;
    // A UNIQUE constraint has no place for a name, so its index takes the column's; a primary
    // key's index name is left alone.
    if (index.FUnique) index.FIndexName = name;
    index.FFieldsList.push_back(std::make_unique<TCreateIndexField>(&node_));
    TCreateIndexField& key = *index.FFieldsList.back();
    key.FFieldName = name;
    key.FExpressionLiteral = name;
    // The column's node without its type arguments.
    key.FExpressionTokens = new TExpToken;
    key.FExpressionTokens->Copy(*column);
  }
  if (AtWord("DEFAULT")) {
    parser_.NextToken();
    field.FDefaultValue = ParseConstraintLiteral("default expression");
    field.FDefaultValueSet = true;
  }
  if (AtAnyWord({"MIN", "MINIMUM"})) {
    parser_.NextToken();
    field.FMinimumValue = ParseConstraintLiteral("minimum expression");
    field.FMinimumValueSet = true;
  }
  if (AtAnyWord({"MAX", "MAXIMUM"})) {
    parser_.NextToken();
    field.FMaximumValue = ParseConstraintLiteral("maximum expression");
    field.FMaximumValueSet = true;
  }
  // Without CHARCASE the Set member stays false, whereas CHARCASE NOCHANGE stores 0 and sets it,
  // so an explicit reset can be told from silence.
  if (AtWord("CHARCASE")) {
    parser_.NextToken();
    if (AtWord("UPPER"))
      field.FCharCase = 2;
    else if (AtWord("LOWER"))
      field.FCharCase = 1;
    else if (AtWord("NOCHANGE"))
      field.FCharCase = 0;
    else
      parser_.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    parser_.NextToken();
    field.FCharCaseSet = true;
  }
  if (AtWord("COMPRESS")) {
    parser_.NextToken();
    // The level is stored in one byte: a larger number is refused, not wrapped.
    field.FCompression = static_cast<uint8_t>(ReadInteger("Integer", 0, 255));
    field.FCompressionSet = true;
  }
}

// ---- Table options ----

void TSqlParser::ParseTextIndexOption() {
  // The text index has its own member instead of an entry in CreateIndexes, so its position is
  // filled in by hand here.
  node_.FDdlClauses.CreateTextIndex = std::make_unique<TCreateIndex>(&node_);
  TCreateIndex& index = *node_.FDdlClauses.CreateTextIndex;
  index.FLine = parser_.CurLine();
  index.FColumn = parser_.CurColumn();
  // TEXT INDEX () is valid and gives a text index without columns.
  ParseIndexFieldList(index, /*allowEmpty=*/true);
  // Evaluates a constant expression and returns its text. The guard frees the tree when the lambda
  // ends, including when the evaluation throws.
  auto readText = [&]() {
    TExpToken* tree = parser_.ParseExpression5(TParseOptions{});
    TScopeGuard drop([&] { FreeExpression(tree); });
    return EvaluateConstantText(tree);
  };
  if (AtWord("STOP")) {
    parser_.NextToken();
    ExpectWord("WORDS");
    const std::string words = readText();
    // The list exists from here on even if the text holds no words, so STOP WORDS with an empty
    // text differs from no STOP WORDS clause.
    std::vector<std::string>& list = node_.FTableOptions.StopWords.emplace();
    size_t start = 0;
    // Splits at spaces and drops empty pieces. For "a  the" the pieces are "a" at 0, an empty one
    // at 2, which is skipped, and "the" at 3; start then becomes 7, past the 6 characters, and the
    // loop ends.
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      if (end > start) list.push_back(words.substr(start, end - start));
      start = end + 1;
    }
  }
  // One pass for each clause, so SPACE CHARS must come before INCLUDE CHARS when both are written.
  for (const char* word : {"SPACE", "INCLUDE"}) {
    if (!AtWord(word)) continue;
    parser_.NextToken();
    ExpectWord("CHARS");
    const bool space = std::string(word) == "SPACE";
    std::optional<TCharSet>& chars =
        space ? node_.FTableOptions.SpaceChars : node_.FTableOptions.IncludeChars;
    TCharSet& set = chars.emplace();
    // The cast keeps the set's index between 0 and 255; a negative char would otherwise turn into
    // a huge position.
    for (const char c : readText()) set.set(static_cast<unsigned char>(c));
  }
}

// Each option is tested once, in this order, and an option out of place is left for the caller to
// refuse. CREATE TABLE calls this inside the parentheses of the column list, ALTER TABLE at the
// end of the statement.
void TSqlParser::ParseTableOptions(bool alterTable) {
  if (AtWord("TEXT")) {
    parser_.NextToken();
    ExpectWord("INDEX");
    ParseTextIndexOption();
  }
  if (AtWord("DESCRIPTION")) {
    parser_.NextToken();
    node_.FTableOptions.Description = CutShortString(parser_.TokenAsString());
    SkipAnyToken();
  }
  if (AtWord("INDEX")) {
    parser_.NextToken();
    ExpectWord("PAGE");
    ExpectWord("SIZE");
    node_.FTableOptions.IndexPageSize = ReadInteger("Integer", 0, INT32_MAX);
  }
  if (AtWord("BLOB")) {
    parser_.NextToken();
    ExpectWord("BLOCK");
    ExpectWord("SIZE");
    node_.FTableOptions.BlobBlockSize = ReadInteger("Integer", 0, INT32_MAX);
  }
  ParseLocaleOption();
  ParseEncryptedOption();
  // Two rounds allow MAJOR and MINOR in either order, or just one of them. A third USER is not
  // read here.
  for (int round = 0; round < 2 && AtWord("USER"); ++round) {
    parser_.NextToken();
    const bool major = AtWord("MAJOR");
    if (!major && !AtWord("MINOR")) parser_.ExpectedExpressionError("MAJOR or MINOR", false);
    parser_.NextToken();
    ExpectWord("VERSION");
    // Versions are stored in 16 bits: a larger number is refused, not wrapped.
    const auto version = static_cast<uint16_t>(ReadInteger("Integer", 0, 65535));
    (major ? node_.FTableOptions.UserMajorVersion : node_.FTableOptions.UserMinorVersion) =
        version;
  }
  if (AtWord("LAST")) {
    parser_.NextToken();
    ExpectWord("AUTOINC");
    node_.FTableOptions.LastAutoInc = ReadInteger("Integer", 0, INT32_MAX);
  }
  // In CREATE TABLE the word is left unread, and the statement then fails at the closing
  // parenthesis it expects.
  if (alterTable && AtWord("NOBACKUP")) {
    node_.FDdlClauses.NoBackups = true;
    parser_.NextToken();
  }
}

// ---- Statements ----

void TSqlParser::ParseCreateTable() {
  ParseIfNotExists(node_.FDdlClauses.OnlyIfNotExists);
  node_.FDdlClauses.ResultTableName = ReadTableName();
  parser_.ErrorIfNotSkipToken('(');
  // Stops at the closing parenthesis or at a word that starts a table-level clause. In (id
  // INTEGER, PRIMARY KEY (id)) the comma is taken by the loop, and PRIMARY then ends it instead of
  // being read as a second column.
  while (!parser_.CheckToken(')') && !AtAnyWord(kColumnListEnd)) {
    node_.FDdlClauses.CreateFields.push_back(std::make_unique<TCreateField>(&node_));
    TCreateField& field = *node_.FDdlClauses.CreateFields.back();
    ParseColumnDefinition(field, /*typeRequired=*/true);
    // Skipped when a comma follows the type directly. Without the comma, a PRIMARY KEY after the
    // type is a constraint of that column, not the table's clause.
    if (!parser_.CheckToken(',')) ParseColumnConstraints(field);
    if (!parser_.SkipToken(',')) break;
  }
  if (AtAnyWord({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"}))
    ParsePrimaryKeyClause(NewCreateIndex());
  ParseTableOptions(/*alterTable=*/false);
  // The table options sit inside the parentheses, so the closing one is expected after them.
  parser_.ErrorIfNotSkipToken(')');
  CheckEndOfStatement();
}

void TSqlParser::ParseCreateIndex() {
  TCreateIndex& index = NewCreateIndex();
  // Takes over what ReadLeadIn found, since that word has already been skipped; the prefix reader
  // adds the other one if it follows.
  index.FUnique = node_.FDdlClauses.UniqueIndex;
  index.FCaseInsensitive = node_.FDdlClauses.NoCaseIndex;
  ParseIndexPrefix(index);
  // After a plain CREATE INDEX the word INDEX is already consumed. After UNIQUE or NOCASE it is
  // still to come and must be read here.
  if (index.FUnique || index.FCaseInsensitive) ExpectWord("INDEX");
  ParseIfNotExists(node_.FDdlClauses.OnlyIfNotExists);
  index.FIndexName = ReadName("index name");
  ExpectWord("ON");
  node_.FDdlClauses.ResultTableName = ReadTableName();
  ParseIndexFieldList(index, /*allowEmpty=*/false);
  ParseIndexCompression(index);
  CheckEndOfStatement();
}

// Reads a comma-separated list of actions, which may be empty, followed by the table options. Each
// action adds an entry to CreateIndexes or CreateFields, with flags that tell adding, redefining
// and dropping apart.
void TSqlParser::ParseAlterTable() {
  ParseIfExists(node_.FDdlClauses.OnlyIfExists);
  node_.FDdlClauses.ResultTableName = ReadTableName();
  while (AtAnyWord({"ADD", "REDEFINE", "DROP"})) {
    const bool add = AtWord("ADD");
    const bool drop = AtWord("DROP");
    // Taken before the action word is skipped, so that an index is reported at ADD or REDEFINE;
    // NewCreateIndex would record the word after it.
    const int32_t line = parser_.CurLine();
    const int32_t column = parser_.CurColumn();
    parser_.NextToken();
    if (!drop && AtAnyWord({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
      TCreateIndex& index = NewCreateIndex();
      index.FLine = line;
      index.FColumn = column;
      (add ? index.FAddIndex : index.FRedefineIndex) = true;
      ParsePrimaryKeyClause(index);
    } else if (drop && AtAnyWord({"CONSTRAINT", "PRIMARY"})) {
      TCreateIndex& index = NewCreateIndex();
      index.FDropIndex = true;
      if (AtWord("CONSTRAINT")) {
        parser_.NextToken();
        SkipAnyToken();
      }
      ExpectWord("PRIMARY");
      ExpectWord("KEY");
    } else {
      // COLUMN is optional: any ADD, REDEFINE or DROP that did not match a key clause above is
      // about a column.
      if (AtWord("COLUMN")) parser_.NextToken();
      node_.FDdlClauses.CreateFields.push_back(std::make_unique<TCreateField>(&node_));
      TCreateField& field = *node_.FDdlClauses.CreateFields.back();
      if (drop) {
        field.FDropField = true;
        ParseIfExists(field.FOnlyIfExists);
        parser_.MarkExpression();
        field.FExpressionTokens = parser_.ParseExpression8(TParseOptions{});
        field.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
        verifier_.CheckFieldTokenType(field.FExpressionTokens);
        field.FFieldName = CutShortString(field.FExpressionTokens->FieldName);
      } else {
        if (add) {
          field.FAddField = true;
          ParseIfNotExists(field.FOnlyIfNotExists);
          ParseColumnDefinition(field, /*typeRequired=*/true);
        } else {
          field.FRedefineField = true;
          ParseIfExists(field.FOnlyIfExists);
          ParseColumnDefinition(field, /*typeRequired=*/false);
          // Whatever is left that is neither an end, a comma nor a listed word must be a new name.
          // In REDEFINE a b INTEGER the first call reads a and finds no type; this one stores b as
          // the new name and INTEGER as the type. In REDEFINE a NOT NULL the word NOT prevents it.
          if (parser_.Token() != kTokenEnd && !parser_.CheckToken(';') &&
              !parser_.CheckToken(',') && !AtAnyWord(kRedefineNotAName))
            ParseColumnDefinition(field, /*typeRequired=*/false);
        }
        if (!parser_.CheckToken(',')) {
          // AT is read ahead of the constraints, so a position written after them is not
          // recognised.
          if (AtWord("AT")) {
            parser_.NextToken();
            // Positions are 16-bit: a larger number is refused, not wrapped.
            field.FAtPos = static_cast<uint16_t>(ReadInteger("Integer", 0, 65535));
          }
          ParseColumnConstraints(field);
        }
      }
    }
    // Without a comma the list is over, and the next word must belong to a table option or the
    // end.
    if (!parser_.SkipToken(',')) break;
  }
  ParseTableOptions(/*alterTable=*/true);
  CheckEndOfStatement();
}

// Accepts a string constant without a subtype and returns its first character: 'ab' gives a, and
// an empty string gives the zero character. The guard frees the tree on the error paths too.
char TSqlParser::ParseCharacterConstant() {
  TExpToken* tree = parser_.ParseExpression8(TParseOptions{});
  TScopeGuard drop([&] { FreeExpression(tree); });
  verifier_.CheckConstantTokenType(tree);
  TDataTypeSet types;
  types.set(dtString);
  TSubTypeSet subTypes;
  subTypes.set(stNoSubType);
  verifier_.CheckTypes(tree, types, subTypes, /*allowUnknownTypes=*/false);
  const std::string text = EvaluateConstantText(tree);
  return text.empty() ? '\0' : text[0];
}

// The options are read in a fixed order: DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME, DECIMAL.
// EXPORT and IMPORT share it, and what is left out keeps its default.
void TSqlParser::ParseExportImportOptions() {
  if (AtWord("DELIMITER")) {
    parser_.NextToken();
    node_.FTransferOptions.Format.Delimiter = ParseCharacterConstant();
  }
  if (AtWord("WITH")) {
    parser_.NextToken();
    ExpectWord("HEADERS");
    node_.FTransferOptions.Format.Headers = true;
  }
  if (AtWord("COLUMNS")) {
    parser_.NextToken();
    parser_.ErrorIfNotSkipToken('(');
    // Columns gets a value only when the clause is written, and then holds at least one name,
    // because the loop reads before it tests.
    std::vector<std::string>& columns = node_.FTransferOptions.Columns.emplace();
    do columns.push_back(ReadName("column name"));
    while (parser_.SkipToken(','));
    parser_.ErrorIfNotSkipToken(')');
  }
  if (AtWord("DATE")) {
    parser_.NextToken();
    // The format must be a single string token; unlike the delimiter, it is not parsed as an
    // expression.
    if (!parser_.TokenIsString()) parser_.ExpectedExpressionError("date format string", false);
    node_.FTransferOptions.Format.DateFormat = CutShortString(parser_.TokenAsString());
    parser_.NextToken();
  }
  if (AtWord("TIME")) {
    parser_.NextToken();
    if (!parser_.TokenIsString()) parser_.ExpectedExpressionError("time format string", false);
    node_.FTransferOptions.Format.TimeFormat = CutShortString(parser_.TokenAsString());
    parser_.NextToken();
  }
  if (AtWord("DECIMAL")) {
    parser_.NextToken();
    node_.FTransferOptions.Format.DecSeparator = ParseCharacterConstant();
  }
}

// Shared by the kinds that begin with an optional IF EXISTS and a table name; the switch then
// reads what is particular to each.
void TSqlParser::ParseMaintenance() {
  ParseIfExists(node_.FDdlClauses.OnlyIfExists);
  node_.FDdlClauses.ResultTableName = ReadTableName();
  switch (node_.FQueryType) {
    case qtRepairTable:
      if (AtWord("FORCEINDEXREBUILD")) {
        node_.FDdlClauses.ForceIndexRebuild = true;
        parser_.NextToken();
      }
      break;
    case qtOptimizeTable:
      // ON index limits the statement to a named index and has to precede NOBACKUP.
      if (AtWord("ON")) {
        parser_.NextToken();
        node_.FDdlClauses.ResultIndexName = ReadName("index name");
      }
      if (AtWord("NOBACKUP")) {
        node_.FDdlClauses.NoBackups = true;
        parser_.NextToken();
      }
      break;
    case qtRenameTable:
      ExpectWord("TO");
      node_.FDdlClauses.NewResultTableName = ReadTableName();
      break;
    case qtDropIndex:
      // DROP INDEX t.ix names the table first and the index after the dot. Without the dot
      // ResultIndexName is left as it was.
      if (parser_.SkipToken('.')) node_.FDdlClauses.ResultIndexName = ReadName("index name");
      break;
    case qtExportTable:
    case qtImportTable: {
      if (AtWord("EXCLUSIVE")) {
        node_.FTransferOptions.Exclusive = true;
        parser_.NextToken();
      }
      // The two kinds differ in this one word: EXPORT writes TO a file and IMPORT reads FROM one.
      ExpectWord(node_.FQueryType == qtExportTable ? "TO" : "FROM");
      node_.FTransferOptions.FileName = ReadName("file name");
      ParseExportImportOptions();
      break;
    }
    default:
      break;  // EMPTY, VERIFY, UPGRADE, DROP TABLE: the table alone
  }
  CheckEndOfStatement();
}

}  // namespace kormel
