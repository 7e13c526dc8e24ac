/*
 * Builds the field and index definition lists of the five tables. The rows of a table go through
 * MakeFields, which numbers them and hands them to AddSamFieldDef, while PrimaryIndex passes the
 * key fields to AddSamIndexDef. Every call makes a new list, because the entries hold unique_ptrs
 * and CheckTable takes its lists by value. kAppTables therefore keeps the builder functions, not
 * finished lists, beside each table name.
 */
#include "app/tables/app_tables.h"

namespace vantrel {

using namespace classlib;

// `number` is only stored as text and isn't compared with the entry's place in the list, so
// callers must number in step with their appends.
void AddSamFieldDef(int number, const std::string& fieldName, TFieldType fieldType, int length,
                    bool required, TSamFieldDefList& list) {
  auto def = std::make_unique<TSamFieldDef>();
  def->FieldName = fieldName;
  def->FieldType = fieldType;
  def->FieldLength = length;
  def->Required = required;
  list.push_back({std::to_string(number), std::move(def)});
}

// Reads `fieldList` once, character by character, and builds both field strings on the way. With
// ixDescending, "A*;B;C*" gives FieldName "A;B;C" and DescFields "A;C"; with ixPrimary alone,
// "A*;B" gives "A;B" and no descending fields.
void AddSamIndexDef(int number, const std::string& indexName, const std::string& fieldList,
                    TIndexOptions options, TSamIndexDefList& list) {
  auto def = std::make_unique<TSamIndexDef>();
  def->IndexName = indexName;
  std::string name;
  // Closes one name. The separator goes in front of a descending name only when another is already
  // there, so "A" followed by "C" becomes "A;C".
  auto endName = [&](bool descending) {
    if (descending && (options & ixDescending) != 0) {
      if (!def->DescFields.empty()) def->DescFields += ';';
      def->DescFields += name;
    }
  };
  bool marked = false;
  for (char c : fieldList) {
    if (c == '*') {
      marked = true;
      continue;
    }
    if (c == ';') {
      endName(marked);
      name.clear();
      marked = false;
    } else {
      name += c;
    }
    // Separators are copied along with the names; only "*" is left out, by the `continue` above.
    def->FieldName += c;
  }
  // The last name has no ";" after it, so it is closed here; without this call the "C" of
  // "A*;B;C*" would be missing from DescFields.
  endName(marked);
  def->NdxOptions = options;
  list.push_back({std::to_string(number), std::move(def)});
}

namespace {
struct TFieldRow {
  const char* Name;
  TFieldType Type;
  int Length;
};

// Numbers start at 1, as `n` is raised before use, and no field is marked required.
TSamFieldDefList MakeFields(std::initializer_list<TFieldRow> rows) {
  TSamFieldDefList list;
  int n = 0;
  for (const TFieldRow& r : rows) AddSamFieldDef(++n, r.Name, r.Type, r.Length, false, list);
  return list;
}

TSamIndexDefList PrimaryIndex(const char* fields) {
  TSamIndexDefList list;
  AddSamIndexDef(1, "", fields, ixPrimary, list);
  return list;
}
}  // namespace

// New fields go at the end of a list, never between (see the header).
TSamFieldDefList MachineFieldDefs() {
  return MakeFields({
      {"MachineID", ftString, 30},   {"Mfg", ftInteger, 0},
      {"Model", ftInteger, 0},       {"CommType", ftInteger, 0},
      {"CommPort", ftInteger, 0},    {"BaudRate", ftInteger, 0},
      {"ModemName", ftString, 60},   {"Phone", ftString, 30},
      {"TCPAddress", ftString, 60},  {"TCPPort", ftInteger, 0},
      {"LogPath", ftString, 300},    {"LogType", ftInteger, 0},
      {"UseStyle", ftBoolean, 0},    {"UseColor", ftBoolean, 0},
      {"UseDTStamps", ftBoolean, 0}, {"AutoStart", ftBoolean, 0},
      {"FontName", ftString, 50},    {"FontSize", ftInteger, 0},
      {"AddCutLineBool", ftBoolean, 0}, {"AddCutLineNum", ftInteger, 0},
      {"MiscMessage", ftMemo, 0},    {"NewLineInd", ftString, 20},
  });
}
TSamIndexDefList MachineIndexDefs() { return PrimaryIndex("MachineID"); }

TSamFieldDefList CustomerFieldDefs() {
  return MakeFields({
      {"CheckNumber", ftLargeint, 0}, {"FirstName", ftString, 100},
      {"LastName", ftString, 100},    {"Address1", ftString, 100},
      {"Address2", ftString, 100},    {"City", ftString, 100},
      {"State", ftString, 100},       {"Country", ftString, 100},
      {"ZipCode", ftString, 100},     {"Email", ftString, 100},
      {"Phone", ftString, 100},       {"LoyaltyPercent", ftInteger, 0},
  });
}
TSamIndexDefList CustomerIndexDefs() { return PrimaryIndex("CheckNumber"); }

TSamFieldDefList ParsedFieldDefs() { return MakeFields({{"FileName", ftString, 162}}); }
TSamIndexDefList ParsedIndexDefs() { return PrimaryIndex("FileName"); }

TSamFieldDefList TransactionFieldDefs() {
  return MakeFields({
      {"TransNum", ftAutoInc, 0},    {"DTStamp", ftDateTime, 0},
      {"RegTransNum", ftInteger, 0}, {"RegNumber", ftInteger, 0},
      {"CashierName", ftString, 16}, {"CheckNum", ftLargeint, 0},
      {"OrderNum", ftInteger, 0},    {"Recalled", ftBoolean, 0},
      {"Stored", ftBoolean, 0},      {"Amount", ftFloat, 0},
      {"ttlAmount", ftFloat, 0},
  });
}
// TransNum, an auto-increment field, closes the key, so receipts with the same check number and
// time still get different keys.
TSamIndexDefList TransactionIndexDefs() { return PrimaryIndex("CheckNum;DTStamp;TransNum"); }

TSamFieldDefList TransactionDetailFieldDefs() {
  return MakeFields({
      {"TransNum", ftInteger, 0},   {"Type", ftInteger, 0},
      {"Code", ftLargeint, 0},      {"Description", ftString, 50},
      {"Amount", ftFloat, 0},       {"Quantity", ftFloat, 0},
      {"TaxAmt", ftFloat, 0},
  });
}
TSamIndexDefList TransactionDetailIndexDefs() {
  return PrimaryIndex("TransNum;Type;Code;Description");
}

// The size 5 is also part of the declaration in the header, so a further table changes both
// places.
const TAppTable kAppTables[5] = {
    {"Machines", MachineFieldDefs, MachineIndexDefs},
    {"Customer", CustomerFieldDefs, CustomerIndexDefs},
    {"Parsed", ParsedFieldDefs, ParsedIndexDefs},
    {"Transactions", TransactionFieldDefs, TransactionIndexDefs},
    {"TransactionsDetail", TransactionDetailFieldDefs, TransactionDetailIndexDefs},
};

}  // namespace vantrel
