// The receipt grammar over an in-memory sink: the worked receipt, block
// cuts, the blocks it skips, marker lines at a block's end, recalls,
// merging, currency and line types.
#include "app/parser/receipt_grammar.h"

#include <gtest/gtest.h>

#include "app/core/settings_file.h"
#include "app/parser/testing/receipt_text.h"
#include "app/parser/testing/recording_sink.h"

namespace vantrel {
namespace {

using testkit::CoffeeBlock;
using testkit::NoLine;
using testkit::RecordingSink;

// Later expectations rest on the defaults of TCustDescSettings: TAX1 AMT must match as a tax, %2
// as a discount, STORE CHK1 and STORE CHK3 as store checks, and "$" must be the currency. A
// changed default can fail tests here.
TDescriptorLists DefaultLists() { return MakeDescriptorLists(TCustDescSettings()); }

QString Noon() {
  return NoLine(QStringLiteral("000001"), QStringLiteral("02"), QStringLiteral("BEN"),
                QStringLiteral("12:30"));
}

// A receipt of check 77 around the given middle lines.
QStringList Block(const QStringList& middle, const QString& check = QStringLiteral("CHECK#77")) {
  QStringList lines{QStringLiteral("DATE 01/15/2025"), check};
  lines += middle;
  lines.append(Noon());
  return lines;
}

// Looks at the description alone and answers the first match, so rows differing only in type or
// code can't be told apart. The pointer refers into `r`.
const TReceiptLine* FindLine(const testkit::RecordedReceipt& r, const QString& description) {
  for (const TReceiptLine& line : r.Lines)
    if (line.Description == description) return &line;
  return nullptr;
}

TEST(ReceiptGrammar, WorkedReceipt) {
  RecordingSink sink;
  ASSERT_TRUE(ParseTransaction(CoffeeBlock(), DefaultLists(), sink));
  ASSERT_EQ(sink.Receipts.size(), 1u);
  const testkit::RecordedReceipt& r = sink.Receipts[0];
  classlib::TDateTime date = 0;
  ASSERT_TRUE(classlib::TryEncodeDate(2024, 3, 7, date));
  // A TDateTime counts days, so 9:05 adds 9/24 and 5/1440 of a day to the date.
  EXPECT_NEAR(r.Header.DTStamp, date + 9 / 24.0 + 5 / 1440.0, 1e-9);
  EXPECT_EQ(r.Header.CheckNum, 1234);
  EXPECT_EQ(r.Header.RegTransNum, 17);
  EXPECT_EQ(r.Header.RegNumber, 1);
  EXPECT_EQ(r.Header.CashierName, QStringLiteral("ANNA"));
  EXPECT_EQ(r.Header.OrderNum, 0);
  EXPECT_FALSE(r.Header.Recalled);
  EXPECT_FALSE(r.Stored);
  // The receipt is neither stored nor recalled, so EndReceipt is given a literal 0 instead of the
  // computed balance, and an exact comparison holds.
  EXPECT_EQ(r.Amount, 0);
  // Only items, taxes and discounts count as sale: 3.00 + 0.24. CASH and CHANGE move the balance
  // owed but not this total.
  EXPECT_NEAR(r.TtlAmount, 3.24, 1e-9);
  ASSERT_EQ(r.Lines.size(), 4u);
  struct Want {
    const char* description;
    int type;
    std::optional<int64_t> code;
    double quantity, amount, tax;
  } want[] = {{"COFFEE", dtItem, 123, 2, 3.00, 0},
              {"TAX1 AMT", dtTax, std::nullopt, 1, 0.24, 0.24},
              {"CASH", dtOther, std::nullopt, 1, 5.00, 0},
              {"CHANGE", dtChange, std::nullopt, 1, 1.76, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].description);
    const TReceiptLine& line = r.Lines[i];
    EXPECT_EQ(line.Description, QString::fromLatin1(want[i].description));
    EXPECT_EQ(line.Type, want[i].type);
    // A code being present, whatever its value, is what makes a line an item; the other types
    // carry nullopt.
    EXPECT_EQ(line.Code, want[i].code);
    EXPECT_EQ(line.Quantity, want[i].quantity);
    EXPECT_NEAR(line.Amount, want[i].amount, 1e-9);
    EXPECT_NEAR(line.TaxAmt, want[i].tax, 1e-9);
  }
}

TEST(ReceiptGrammar, BlockCuts) {
  const QString stamp = QStringLiteral("*---3/7/2024 9:05:00 AM---*");
  // Only the leading "*---" makes a cut. Where a stamp and a divider follow each other, the second
  // finds the current block empty and hands nothing over.
  const QString divider = u'*' + QString(58, u'-') + u'*';
  struct Case {
    const char* name;
    QStringList lines;
    std::vector<QStringList> blocks;
  } cases[] = {
      {"text after the last cut is left", {"a", "b", divider, "c"}, {{"a", "b"}}},
      {"stamp and divider pairs cut once", {"a", stamp, divider, "b", stamp, divider}, {{"a"}, {"b"}}},
      {"blank lines dropped, others kept untrimmed",
       {"", "  x  ", "   ", "\t", "y", divider},
       {{"  x  ", "y"}}},
      {"no cut, no block", {"a", "b"}, {}},
      {"only cuts", {divider, stamp, divider}, {}},
      {"a cut must begin the line", {"a", " *---", divider}, {{"a", " *---"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QStringList> blocks;
    // The block must be copied here, because CutReceiptBlocks clears the list it passed as soon as
    // the callback returns.
    CutReceiptBlocks(c.lines, [&](const QStringList& b) { blocks.push_back(b); });
    EXPECT_EQ(blocks, c.blocks);
  }
}

// Every refusal in ParseTransaction comes before BeginReceipt, so a refused block leaves the sink
// untouched.
TEST(ReceiptGrammar, BlocksThatDoNotFitWriteNothing) {
  const QStringList item{QStringLiteral("SOUP 2.00")};
  QStringList noDate = Block(item);
  // With no DATE line the search from the top removes all lines, and the block ends up empty. A
  // missing NO. line does the same from the bottom.
  noDate.removeFirst();
  QStringList noNo = Block(item);
  noNo.removeLast();
  QStringList noCheck = Block(item);
  noCheck.removeAt(1);
  // The cancel line counts only directly above the NO. line and only when it equals the whole
  // text.
  QStringList cancelled = Block({QStringLiteral("SOUP 2.00"), QString::fromLatin1(kCancelLine)});
  QStringList badDate = Block(item);
  badDate[0] = QStringLiteral("DATE 13/45/2025");
  QStringList dateless = Block(item);
  dateless[0] = QStringLiteral("DATE");
  // 4294967296 is 2^32: cut to 32 bits it would become 0 and pass as a check number. ToInt32 tests
  // the range before the cast, so it falls back to -1 like "abc".
  struct Case {
    const char* name;
    QStringList lines;
  } cases[] = {
      {"no DATE line", noDate},
      {"no NO. line", noNo},
      {"no CHECK# line", noCheck},
      {"check number no number", Block(item, QStringLiteral("CHECK#abc"))},
      {"negative check number", Block(item, QStringLiteral("CHECK#-5"))},
      {"check number beyond 32 bits", Block(item, QStringLiteral("CHECK#4294967296"))},
      {"cancelled", cancelled},
      {"invalid date", badDate},
      {"no date at all", dateless},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    EXPECT_FALSE(ParseTransaction(c.lines, DefaultLists(), sink));
    EXPECT_TRUE(sink.Receipts.empty());
  }
}

TEST(ReceiptGrammar, LinesAroundTheBlockAreDropped) {
  QStringList lines = CoffeeBlock();
  lines.prepend(QStringLiteral("WELCOME"));
  lines.append(QStringLiteral("THANK YOU"));
  RecordingSink sink;
  ASSERT_TRUE(ParseTransaction(lines, DefaultLists(), sink));
  EXPECT_EQ(sink.Receipts[0].Lines.size(), 4u);
}

// The marker moves the walk to a line that isn't there, which breaks the loop. EndReceipt still
// runs, and SOUP has already reached the sink.
TEST(ReceiptGrammar, MarkerOnTheLastLineEndsTheReceiptWithWhatItHas) {
  for (const char* marker : {"3 X @ 1.00", "MDSE RETURN", "PLU# 5"}) {
    SCOPED_TRACE(marker);
    RecordingSink sink;
    ASSERT_TRUE(ParseTransaction(
        Block({QStringLiteral("SOUP 2.00"), QString::fromLatin1(marker)}), DefaultLists(), sink));
    const testkit::RecordedReceipt& r = sink.Receipts[0];
    EXPECT_TRUE(r.Ended);
    ASSERT_EQ(r.Lines.size(), 1u);
    EXPECT_EQ(r.Lines[0].Description, QStringLiteral("SOUP"));
  }
}

// One sink takes both receipts, since the second parse asks it for the tax stored by the first
// under the same check 77.
TEST(ReceiptGrammar, RecalledReceiptTaxIsTheDifferenceToTheStoredOne) {
  RecordingSink sink;
  const TDescriptorLists lists = DefaultLists();
  ASSERT_TRUE(ParseTransaction(Block({QStringLiteral("PLU# 9"), QStringLiteral("BREAD 4.00"),
                                      QStringLiteral("TAX1 AMT 0.50"),
                                      QStringLiteral("STORE CHK1 4.50")}),
                               lists, sink));
  EXPECT_TRUE(sink.Receipts[0].Stored);
  // 4.00 + 0.50. The store check line sets the stored flag but leaves the balance alone;
  // subtracting it would give 0.
  EXPECT_NEAR(sink.Receipts[0].Amount, 4.50, 1e-9);
  ASSERT_TRUE(ParseTransaction(
      Block({QStringLiteral("PLU# 9"), QStringLiteral("BREAD 4.00"),
             QStringLiteral("TAX1 AMT 0.50"), QString::fromLatin1(kRecallLine),
             QStringLiteral("PLU# 8"), QStringLiteral("MILK 2.00"), QStringLiteral("TAX1 AMT 0.80"),
             QStringLiteral("CASH 2.30")}),
      lists, sink));
  const testkit::RecordedReceipt& r = sink.Receipts[1];
  EXPECT_TRUE(r.Header.Recalled);
  // BREAD stands above the 40 hyphens, in the previous print, and is erased before the walk.
  EXPECT_EQ(FindLine(r, QStringLiteral("BREAD")), nullptr);
  const TReceiptLine* tax = FindLine(r, QStringLiteral("TAX1 AMT"));
  ASSERT_NE(tax, nullptr);
  // Amount is the tax added since the stored receipt, 0.80 - 0.50, while TaxAmt keeps the full
  // printed 0.80, the figure a later recall subtracts.
  EXPECT_NEAR(tax->Amount, 0.30, 1e-9);
  EXPECT_NEAR(tax->TaxAmt, 0.80, 1e-9);
  // Recalled: Amount is what is owed (2.00 + 0.30 - 2.30).
  EXPECT_NEAR(r.Amount, 0, 1e-9);
  EXPECT_NEAR(r.TtlAmount, 2.30, 1e-9);
  // Both receipts have a tax line, but only the recalled one asks for the stored tax, and only for
  // the line below the hyphens.
  EXPECT_EQ(sink.TaxQuestions, std::vector<QString>{QStringLiteral("TAX1 AMT")});
}

// The grammar sends both lines separately; merging by type, code and description is the sink's
// part of the TReceiptSink contract.
TEST(ReceiptGrammar, IdenticalItemLinesMergeIntoOneRow) {
  RecordingSink sink;
  ASSERT_TRUE(ParseTransaction(Block({QStringLiteral("PLU# 5"), QStringLiteral("TEA 1.25"),
                                      QStringLiteral("PLU# 5"), QStringLiteral("TEA 1.25")}),
                               DefaultLists(), sink));
  const testkit::RecordedReceipt& r = sink.Receipts[0];
  ASSERT_EQ(r.Lines.size(), 1u);
  EXPECT_EQ(r.Lines[0].Quantity, 2);
  EXPECT_NEAR(r.Lines[0].Amount, 2.50, 1e-9);
}

TEST(ReceiptGrammar, LineReadings) {
  struct Case {
    const char* name;
    QStringList middle;
    // For "7.25" the backward scan for amount characters reaches the start of the line, leaving an
    // empty description. For "ITEM $12.50" it stops at "$", which is then skipped as the currency.
    const char* description;
    // CHANGE must be the whole description, unlike descriptor entries, which match anywhere within
    // it.
    int type;
    // The quantity is the text before the first X; "A" is no number and falls back to 1. MDSE
    // RETURN only gets skipped, so the minus comes from the printed amount.
    double amount, quantity;
  } cases[] = {
      {"currency symbol left out", {"ITEM $12.50"}, "ITEM", dtOther, 12.50, 1},
      {"return keeps its sign", {"MDSE RETURN", "PLU# 4", "CUP -3.00"}, "CUP", dtItem, -3.00, 1},
      {"quantity before X", {" 3 X @ 2.00", "PLU# 4", "CUP 6.00"}, "CUP", dtItem, 6.00, 3},
      {"quantity no number", {"A X @ 2.00", "PLU# 4", "CUP 2.00"}, "CUP", dtItem, 2.00, 1},
      {"discount", {"%2 -0.50"}, "%2", dtDiscount, -0.50, 1},
      {"store check", {"STORE CHK3 9.99"}, "STORE CHK3", dtStoreCheck, 9.99, 1},
      {"change exactly", {"CHANGE 0.10"}, "CHANGE", dtChange, 0.10, 1},
      {"change within a text is other", {"NO CHANGE 0.10"}, "NO CHANGE", dtOther, 0.10, 1},
      {"an amount that is no number reads 0", {"DOTS ..."}, "DOTS", dtOther, 0, 1},
      {"the whole line an amount", {"7.25"}, "", dtOther, 7.25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ASSERT_TRUE(ParseTransaction(Block(c.middle), DefaultLists(), sink));
    ASSERT_EQ(sink.Receipts[0].Lines.size(), 1u);
    const TReceiptLine& line = sink.Receipts[0].Lines[0];
    EXPECT_EQ(line.Description, QString::fromLatin1(c.description));
    EXPECT_EQ(line.Type, c.type);
    EXPECT_NEAR(line.Amount, c.amount, 1e-9);
    EXPECT_EQ(line.Quantity, c.quantity);
  }
}

// TOTAL and PREPAID TTL are tested on the trimmed line, hence the indented TOTAL. THANK YOU has no
// amount at its end and is passed over.
TEST(ReceiptGrammar, LinesThatMakeNoRow) {
  RecordingSink sink;
  ASSERT_TRUE(ParseTransaction(Block({QStringLiteral("  TOTAL 3.00"), QStringLiteral("PREPAID TTL 1.00"),
                                      QStringLiteral("THANK YOU"), QStringLiteral("SOUP 2.00")}),
                               DefaultLists(), sink));
  ASSERT_EQ(sink.Receipts[0].Lines.size(), 1u);
  EXPECT_EQ(sink.Receipts[0].Lines[0].Description, QStringLiteral("SOUP"));
}

TEST(ReceiptGrammar, OrderNumber) {
  // The number is what follows "ORDER#" between the two asterisks. The mark is matched with its
  // exact spacing, and only on the line directly above NO.
  for (auto [line, order] : {std::pair{"*       ORDER# 42          *", 42},
                             std::pair{"*       ORDER# X1          *", 0}}) {
    SCOPED_TRACE(line);
    RecordingSink sink;
    ASSERT_TRUE(ParseTransaction(Block({QStringLiteral("SOUP 2.00"), QString::fromLatin1(line)}),
                                 DefaultLists(), sink));
    EXPECT_EQ(sink.Receipts[0].Header.OrderNum, order);
    EXPECT_EQ(sink.Receipts[0].Lines.size(), 1u);
  }
}

TEST(ReceiptGrammar, DescriptorLists) {
  EXPECT_EQ(SplitDescriptors(QStringLiteral("A;B;")), (QStringList{"A", "B", ""}));
  EXPECT_EQ(SplitDescriptors(QStringLiteral("%1;%3:%4")), (QStringList{"%1", "%3:%4"}));
  const QStringList list = SplitDescriptors(QStringLiteral("TAX1;VAT;"));
  EXPECT_TRUE(ContainsDescriptor(list, QStringLiteral("STATE TAX1 AMT")));
  EXPECT_FALSE(ContainsDescriptor(list, QStringLiteral("tax1")));
  // The trailing ";" leaves an empty entry in the list. QString finds an empty text in any string,
  // so without the isEmpty test SOUP would match.
  EXPECT_FALSE(ContainsDescriptor(list, QStringLiteral("SOUP")));
  EXPECT_FALSE(ContainsDescriptor(QStringList{""}, QStringLiteral("")));
}

}  // namespace
}  // namespace vantrel
