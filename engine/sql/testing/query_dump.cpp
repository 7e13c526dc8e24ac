/*
 * Renders a query object as one string of space-separated parts, so that what the parser stored
 * can be compared as text. DumpQuery walks the query's clauses in a fixed order and hands each to
 * a TDump, which leaves out flags that are off, values that are not set and lists that are empty.
 * The small formatters turn single columns, tables, positions, fields and indexes into the items
 * of those lists. Subqueries and merged queries are dumped by the same function and nested in
 * braces.
 */
#include "engine/sql/testing/query_dump.h"

#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/sql/query_statement.h"

namespace kormel::testing {

namespace {

// Collects the parts in call order, so the order of the calls in DumpQuery is the order of the
// text.
class TDump {
 public:
  void Flag(bool set, const std::string& name) {
    if (set) Add(name);
  }
  // The caller builds the value before set is tested, which is why optional settings are passed
  // through value_or: reading them directly would throw when they are absent.
  void Value(bool set, const std::string& key, const std::string& value) {
    if (set) Add(key + "=" + value);
  }
  // An empty list adds nothing, not even its key; items a and b under key cols give "cols[a, b]".
  void List(const std::string& key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string text = key + "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    Add(text + "]");
  }
  void Add(const std::string& part) { text_ += (text_.empty() ? "" : " ") + part; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The calculation's numeric value is the index, so the names must stay in the order of
// TResultCalculation, and a value added there needs its name at the same place here.
const char* CalcName(TResultCalculation calc) {
  static const char* const kNames[] = {"",    "sum",    "runsum",    "min",   "max",
                                       "avg", "stddev", "stddevsum", "count", "list"};
  return kNames[calc];
}

// A column a of t with the written name b reads "t.a AS b=t.a": the literal, the name only when it
// was not made automatically, then the column it refers to. An expression has no such column and
// ends in "~" or "~agg" instead.
std::string Item(const TResultField& f) {
  std::string text = f.FExpressionLiteral;
  if (!f.FAutoResultName) text += " AS " + f.FResultName;
  if (!f.FIsExpression)
    text += "=" + (f.FAliasName.empty() ? "" : f.FAliasName + ".") + f.FFieldName;
  if (f.FCalculationType != rcNone) text += std::string(":") + CalcName(f.FCalculationType);
  // The comma is taken as the usual separator of a list, so only another one is shown.
  if (f.FCalculationType == rcList && f.FListSeparator != ",") text += "'" + f.FListSeparator + "'";
  if (f.FIsAggregateExpression)
    text += "~agg";
  else if (f.FIsExpression)
    text += "~";
  return text;
}

std::string Table(const TSourceTable& t) {
  std::string text = (t.FDirectoryName.empty() ? "" : t.FDirectoryName + "/") + t.FTableName;
  if (t.FAliasName != t.FTableName) text += " " + t.FAliasName;
  if (t.FExclusive) text += " EXCLUSIVE";
  return text;
}

// Serves GROUP BY, ORDER BY and SET items alike. An item without a field name is shown by its
// number, such as "#2". The template parameter hides the function Item inside this body.
template <class Item>
std::string Position(const Item& item) {
  if (item.FFieldName.empty()) return "#" + std::to_string(item.FFieldNum);
  return (item.FAliasName.empty() ? "" : item.FAliasName + ".") + item.FFieldName;
}

// Attributes with a Set flag are shown whenever that flag is on, so a default written as empty
// text still gives " def=", while length, decimals and position count as absent when 0.
std::string CreateField(const TCreateField& f) {
  std::string text = f.FAddField        ? "ADD "
                     : f.FRedefineField ? "REDEFINE "
                     : f.FDropField     ? "DROP "
                                        : "";
  text += f.FFieldName;
  if (!f.FNewFieldName.empty()) text += "->" + f.FNewFieldName;
  if (f.FDataType != 0)
    text += " t" + std::to_string(f.FDataType) + "/" + std::to_string(f.FSubType);
  if (f.FLength != 0) text += " len" + std::to_string(f.FLength);
  if (f.FDecimals != 0) text += " dec" + std::to_string(f.FDecimals);
  if (f.FDescriptionSet) text += " desc='" + f.FDescription + "'";
  // Three states: nothing when nullability was not written, otherwise one of the two words.
  if (f.FRequiredSet) text += f.FRequired ? " NOT NULL" : " NULLABLE";
  if (f.FDefaultValueSet) text += " def=" + f.FDefaultValue;
  if (f.FMinimumValueSet) text += " min=" + f.FMinimumValue;
  if (f.FMaximumValueSet) text += " max=" + f.FMaximumValue;
  if (f.FCharCaseSet) text += " case" + std::to_string(f.FCharCase);
  if (f.FCompressionSet) text += " comp" + std::to_string(f.FCompression);
  if (f.FAtPos != 0) text += " at" + std::to_string(f.FAtPos);
  if (f.FOnlyIfExists) text += " ifexists";
  if (f.FOnlyIfNotExists) text += " ifnotexists";
  return text;
}

// Adding a unique index ix on a and descending b reads "ADD ix UNIQUE(a,b DESC)"; an index without
// a name is shown as PK.
std::string CreateIndex(const TCreateIndex& i) {
  std::string text = i.FAddIndex        ? "ADD "
                     : i.FRedefineIndex ? "REDEFINE "
                     : i.FDropIndex     ? "DROP "
                                        : "";
  text += i.FIndexName.empty() ? "PK" : i.FIndexName;
  if (i.FUnique) text += " UNIQUE";
  if (i.FCaseInsensitive) text += " NOCASE";
  text += "(";
  for (size_t n = 0; n < i.FFieldsList.size(); ++n)
    text += (n ? "," : "") + i.FFieldsList[n]->FFieldName +
            (i.FFieldsList[n]->FDescending ? " DESC" : "");
  text += ")";
  if (i.FCompressionLevel != 0) text += " comp" + std::to_string(i.FCompressionLevel);
  if (i.FNoKeyStats) text += " nokeystats";
  return text;
}

// Characters come out in ascending byte order, whatever order they were put into the set.
std::string Chars(const TCharSet& set) {
  std::string text;
  for (size_t c = 0; c < 256; ++c)
    if (set.test(c)) text += static_cast<char>(c);
  return text;
}

}  // namespace

std::string DumpQuery(const TDataQuery& q) {
  TDump d;
  d.Add(StatementKindName(q.FQueryType));
  d.Flag(q.Shape().UsingParentheses, "(");
  d.Flag(q.Shape().IdentityOnly, "identity");
  d.Flag(q.Shape().DistinctResult, "distinct");
  d.Flag(q.Shape().SelectAllColumns, "all*");
  std::vector<std::string> items;
  for (const auto& f : q.Clauses().ResultFields) items.push_back(Item(*f));
  d.List("cols", items);
  items.clear();
  for (const TResultField* f : q.Clauses().HiddenResultFields) items.push_back(Item(*f));
  d.List("hidden", items);
  // ResultTableName also holds the table of definition and maintenance statements, so it is "into"
  // for a SELECT only and appears as "table" further down for the others.
  d.Value(q.FQueryType == qtSelect && !q.DdlClauses().ResultTableName.empty(), "into",
          q.DdlClauses().ResultTableName);
  items.clear();
  for (const auto& t : q.Clauses().SourceTables) items.push_back(Table(*t));
  d.List("from", items);
  items.clear();
  // A right outer join is printed with the left outer text plus "(RIGHT)", so the mark alone tells
  // the two apart.
  for (const auto& j : q.Clauses().JoinExpressions)
    items.push_back(JoinTypeText(j->FJoinType == jtRightOuter ? jtLeftOuter : j->FJoinType) +
                    (j->FJoinType == jtRightOuter ? "(RIGHT)" : "") + " " +
                    j->FTargetTable->FAliasName + " ON " + ExpressionToText(j->FJoinTokens));
  d.List("joins", items);
  d.Flag(q.Shape().JoinedResult, "joined");
  d.Value(q.Shape().HasWhereExpression, "where", ExpressionToText(q.FWhereExpressionTokens));
  items.clear();
  for (const auto& g : q.Clauses().GroupByFields) items.push_back(Position(*g));
  d.List("group", items);
  d.Value(q.Shape().HavingResult, "having", ExpressionToText(q.FHavingExpressionTokens));
  items.clear();
  for (const auto& o : q.Clauses().OrderByFields)
    items.push_back(Position(*o) + (o->FDescending ? " DESC" : ""));
  d.List("order", items);
  d.Flag(q.Shape().OrderByCaseInsensitive, "nocase");
  d.Flag(q.Shape().AutoOrderedResult, "auto");
  // -1 stands for no TOP clause; a row count of 0 is therefore still shown, as "top=0".
  d.Value(q.FTopRows != -1, "top", std::to_string(q.FTopRows));
  const TStatementTableOptions& options = q.TableOptions();
  d.Value(options.LocaleID.has_value(), "locale", std::to_string(options.LocaleID.value_or(0)));
  // The quotes keep an empty password, shown as '', apart from an option that was not written.
  d.Value(options.Password.has_value(), "encrypted", "'" + options.Password.value_or("") + "'");
  d.Flag(q.Shape().NoJoinOptimizations, "nojoinopt");
  d.Flag(q.Shape().JoinOptimizeCosts, "joincosts");
  items.clear();
  for (const auto& f : q.UpdateClauses().Fields) items.push_back(Position(*f));
  d.List("set", items);
  items.clear();
  for (const auto& v : q.UpdateClauses().Values) items.push_back(v->FExpressionLiteral);
  d.List("values", items);
  d.Value(q.CommitOptions().Interval.has_value(), "commit",
          std::to_string(q.CommitOptions().Interval.value_or(0)));
  d.Flag(q.CommitOptions().Flush, "flush");
  // Definition and maintenance statements.
  d.Value(q.FQueryType >= qtCreateTable && q.FQueryType <= qtDropIndex, "table",
          q.DdlClauses().ResultTableName);
  d.Flag(q.DdlClauses().OnlyIfExists, "ifexists");
  d.Flag(q.DdlClauses().OnlyIfNotExists, "ifnotexists");
  items.clear();
  for (const auto& f : q.DdlClauses().CreateFields) items.push_back(CreateField(*f));
  d.List("fields", items);
  items.clear();
  for (const auto& i : q.DdlClauses().CreateIndexes) items.push_back(CreateIndex(*i));
  d.List("indexes", items);
  if (q.DdlClauses().CreateTextIndex != nullptr)
    d.Add("text=" + CreateIndex(*q.DdlClauses().CreateTextIndex));
  items.clear();
  // A stop-word list that is present but empty leaves no trace, because List drops it, whereas an
  // empty character set below still shows as ''.
  if (options.StopWords.has_value())
    for (const auto& w : *options.StopWords) items.push_back(w);
  d.List("stop", items);
  d.Value(options.SpaceChars.has_value(), "space",
          "'" + Chars(options.SpaceChars.value_or(TCharSet{})) + "'");
  d.Value(options.IncludeChars.has_value(), "include",
          "'" + Chars(options.IncludeChars.value_or(TCharSet{})) + "'");
  d.Value(options.Description.has_value(), "desc", "'" + options.Description.value_or("") + "'");
  d.Value(options.IndexPageSize.has_value(), "pagesize",
          std::to_string(options.IndexPageSize.value_or(0)));
  d.Value(options.BlobBlockSize.has_value(), "blocksize",
          std::to_string(options.BlobBlockSize.value_or(0)));
  d.Value(options.UserMajorVersion.has_value(), "major",
          std::to_string(options.UserMajorVersion.value_or(0)));
  d.Value(options.UserMinorVersion.has_value(), "minor",
          std::to_string(options.UserMinorVersion.value_or(0)));
  d.Value(options.LastAutoInc.has_value(), "lastautoinc",
          std::to_string(options.LastAutoInc.value_or(-1)));
  d.Flag(q.DdlClauses().NoBackups, "nobackup");
  d.Flag(q.DdlClauses().ForceIndexRebuild, "forceindexrebuild");
  d.Value(!q.DdlClauses().NewResultTableName.empty(), "to", q.DdlClauses().NewResultTableName);
  // DROP INDEX shows this part even with an empty name, as "index=''"; other statements show it
  // only when a name is set.
  d.Value(q.FQueryType == qtDropIndex || !q.DdlClauses().ResultIndexName.empty(), "index",
          "'" + q.DdlClauses().ResultIndexName + "'");
  const TTextTransferOptions& transfer = q.TransferOptions();
  const TTextTransferFormat& format = transfer.Format;
  d.Flag(transfer.Exclusive, "exclusive");
  d.Value(!transfer.FileName.empty(), "file", transfer.FileName);
  // Written as a number so that a control character stays readable: a tab gives "delimiter=9". The
  // cast keeps bytes above 127 from turning negative where char is signed.
  d.Value(format.Delimiter != ',', "delimiter",
          std::to_string(static_cast<unsigned char>(format.Delimiter)));
  d.Flag(format.Headers, "headers");
  if (transfer.Columns.has_value()) d.List("columns", *transfer.Columns);
  d.Value(format.DateFormat != "yyyy-mm-dd", "date", format.DateFormat);
  d.Value(format.TimeFormat != "hh:mm:ss.zzz ampm", "time", format.TimeFormat);
  d.Value(format.DecSeparator != '.', "decimal", std::string(1, format.DecSeparator));
  if (q.DdlClauses().TransactionTables != nullptr)
    d.List("with", *q.DdlClauses().TransactionTables);
  for (const auto& sub : q.FSubQueries) d.Add("sub{" + DumpQuery(*sub) + "}");
  // The kind of merge is read from the partner, not from q, and becomes the word before its
  // braces.
  for (const auto& partner : q.FMergeQueries)
    d.Add(MergeTypeText(partner->Shape().MergeType) + "{" + DumpQuery(*partner) + "}");
  return d.Text();
}

}  // namespace kormel::testing
