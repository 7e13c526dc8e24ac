/*
 * Checks the report engine from its output. Three tests write a PDF through WriteReportPdf; two of
 * them read its text back and compare the order of the texts with FirstMissing, and the third
 * expects an error and no file. The last test calls RenderReport directly and checks the
 * rectangles of every page against the printable area. Fill builds the rows and the expected texts
 * together, so a change to the one must be matched in the other.
 */
#include "app/report/report_engine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"

namespace vantrel {
namespace {

using testkit::PdfPageCount;
using testkit::PdfText;

struct TExpected {
  QStringList inOrder;  // texts as they follow each other in the report
};

// Three customers, twelve transactions each with two lines: three pages.
// Customer 12 owes 1,234.50 and has a refund of 12.50.
void Fill(TMemoryDataSet& trans, TMemoryDataSet& lines, TExpected& expected, double& grand) {
  // Transactions run from 100 to 135. The amounts are multiples of a quarter, which a double holds
  // exactly, so the sums compare without rounding: customers 7 and 30 owe 799.50 each, customer 12
  // owes 1,990.75, and grand ends at 3,589.75.
  int transNum = 100;
  grand = 0;
  for (int check : {7, 12, 30}) {
    double owed = 0;
    QStringList rows;
    for (int i = 0; i < 12; ++i, ++transNum) {
      double amount = 10.25 * (i + 1);
      if (check == 12 && i == 0) amount = 1234.5;
      if (check == 12 && i == 1) amount = -12.5;
      owed += amount;
      // Days repeat after a week while the hours run from 9 to 20, so the stamps cover both AM and
      // PM.
      const QDateTime stamp(QDate(2024, 3, 1 + i % 7), QTime(9 + i, 5));
      trans.Append({transNum, check, stamp, amount});
      rows << stamp.toString(QStringLiteral("MM/dd/yyyy hh:mm AP"));
      rows << (amount < 0 ? QStringLiteral("($%1)").arg(-amount, 0, 'f', 2)
                          : QStringLiteral("$%L1").arg(amount, 0, 'f', 2));
      for (int k = 1; k <= 2; ++k) {
        const QString desc = QStringLiteral("ITEM %1-%2").arg(transNum).arg(k);
        // Lines go in out of order: the sub-report reads them by key.
        lines.Append({transNum, 4000 + k, desc, k, 1.0 * k});
        rows << desc;
      }
    }
    grand += owed;
    // The total is known only after the loop but is expected above the customer's rows, which is
    // why those were gathered apart. This order is what proves that the group header shows a total
    // from the first pass.
    expected.inOrder << QStringLiteral("%1").arg(check)
                     << (check == 7 ? QStringLiteral("Unknown") : QStringLiteral("Name %1").arg(check))
                     << QStringLiteral("Total Owed") << QStringLiteral("$%L1").arg(owed, 0, 'f', 2)
                     << rows;
  }
}

// Finds each text after the one before; answers the first missing.
QString FirstMissing(const QString& text, const QStringList& inOrder) {
  // Each search starts behind the last match, so a text in the wrong place counts as missing: in
  // "A C B", the order A, B, C answers C. Other text in between is passed over, and an empty
  // answer means that all were found.
  qsizetype at = 0;
  for (const QString& t : inOrder) {
    const qsizetype found = text.indexOf(t, at);
    if (found < 0) return t;
    at = found + t.size();
  }
  return {};
}

TEST(ReportEngine, GroupsSubReportSumsAndPagesInPdf) {
  const TReportLayout layout = testkit::TransactionLayout();
  auto trans = testkit::Transactions();
  auto lines = testkit::TransactionLines();
  TExpected expected;
  double grand = 0;
  Fill(*trans, *lines, expected, grand);
  // Lines of a transaction the master does not have are never shown.
  lines->Append({999, 1, QStringLiteral("STRAY LINE"), 1, 1.0});

  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
  // Asserted, because the checks that follow read the file.
  ASSERT_TRUE(WriteReportPdf(testkit::Run(layout, trans.get(), lines.get()), pdf));
  ASSERT_EQ(PdfPageCount(pdf), 3);
  QProcess info;
  // Needs the pdfinfo program on the path.
  info.start(QStringLiteral("pdfinfo"), {pdf});
  ASSERT_TRUE(info.waitForFinished(30000));
  EXPECT_TRUE(info.readAllStandardOutput().contains("612 x 792 pts (letter)"));

  const QString all = PdfText(pdf);
  EXPECT_EQ(FirstMissing(all, QStringList{"Transaction by Customer", "All Customers"} +
                                  expected.inOrder +
                                  QStringList{"Total", QStringLiteral("$%L1").arg(grand, 0, 'f', 2)}),
            QString());
  EXPECT_TRUE(all.contains(QStringLiteral("$1,234.50")));
  EXPECT_TRUE(all.contains(QStringLiteral("($12.50)")));
  EXPECT_FALSE(all.contains(QStringLiteral("STRAY LINE")));
  for (int n = 1; n <= 3; ++n) {
    // Page by page, to show that the headings and the footer come back on each. The title is
    // searched for after the headings and the print time, so the one at the top of the first page
    // does not satisfy it.
    const QString page = PdfText(pdf, n, n);
    EXPECT_EQ(FirstMissing(page, {"Customer", "Name", "Time Stamp", "Code", "Description",
                                  "Amount", "Quantity", "3/7/2024 9:05:12 PM",
                                  "Transaction by Customer", QStringLiteral("Page %1 of 3").arg(n)}),
              QString())
        << "page " << n;
  }
}

// Covers both a dataset with no rows and no dataset at all; each must still give a page number and
// a total of zero.
TEST(ReportEngine, NoDataGivesOnePageOfTitleHeadersSummaryAndFooter) {
  const TReportLayout layout = testkit::TransactionLayout();
  auto trans = testkit::Transactions();
  auto lines = testkit::TransactionLines();
  QTemporaryDir dir;
  for (TReportDataSet* data : {static_cast<TReportDataSet*>(trans.get()),
                               static_cast<TReportDataSet*>(nullptr)}) {
    const QString pdf = dir.filePath(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(WriteReportPdf(testkit::Run(layout, data, lines.get()), pdf));
    EXPECT_EQ(PdfPageCount(pdf), 1);
    EXPECT_EQ(FirstMissing(PdfText(pdf), {"Transaction by Customer", "All Customers", "Customer",
                                          "Quantity", "Total", "$0.00", "Page 1 of 1"}),
              QString());
  }
}

// A dataset that fails part-way, as a damaged table does.
class TFailingDataSet : public TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  // The count is not reset by First. A pass over 100 rows calls this 100 times, so the error comes
  // during the engine's first pass.
  void Next() override {
    if (++moves_ == 40) throw std::runtime_error("read failed");
    TMemoryDataSet::Next();
  }

 private:
  int moves_ = 0;
};

TEST(ReportEngine, DatasetErrorReachesTheCallerAndLeavesNoPdf) {
  const TReportLayout layout = testkit::TransactionLayout();
  TFailingDataSet trans(QStringList{"TransNum", "CheckNum", "DTStamp", "Amount"});
  // Ten customers with ten rows each, well past the fortieth move.
  for (int i = 0; i < 100; ++i) trans.Append({i, i / 10, QDateTime(QDate(2024, 3, 1), QTime(9, 0)), 1.0});
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("failed.pdf"));
  EXPECT_THROW(WriteReportPdf(testkit::Run(layout, &trans, nullptr), pdf), std::runtime_error);
  EXPECT_FALSE(QFile::exists(pdf));
}

// Bands taller than a page are clipped to it: every run ends, with every
// item inside the page's printable area.
TEST(ReportEngine, BandTallerThanPageIsClipped) {
  enum TTall { kDetail, kColumnHeader, kPageFooter, kTitle };
  // The body is three detail rows and the summary. A tall detail band fills a page per row and the
  // summary takes the fourth. A tall header or footer leaves the body no height, yet each band
  // still takes a page. A tall title uses up only the first page, where the first row gets no
  // height; the rest fits on the second.
  const struct {
    TTall tall;
    int pages;
    bool rowsShown;
  } cases[] = {{kDetail, 4, true}, {kColumnHeader, 4, false}, {kPageFooter, 4, false},
               {kTitle, 2, true}};
  for (const auto& c : cases) {
    TReportLayout layout = testkit::TransactionLayout();
    // Without groups and sub-report the page counts depend only on the rows and the summary.
    layout.SubReport.reset();
    layout.Groups.clear();
    TReportBand& band = c.tall == kDetail         ? layout.Detail
                        : c.tall == kColumnHeader ? layout.ColumnHeader
                        : c.tall == kPageFooter   ? layout.PageFooter
                                                  : layout.TitleBand;
    band.Height = 2000;
    band.Items.push_back(testkit::Item(TItemKind::Label, 0, 100, QStringLiteral("BOTTOM")));
    // Lies beyond the end of any page, so the label must be clipped away entirely.
    band.Items.back().Rect.moveTop(1990);
    // Starts left of the margin and is wider than the printable area, so it must be cut on both
    // sides as well as at the bottom.
    TReportItem frame = testkit::Item(TItemKind::Shape, -10, 600, QString());
    frame.Rect.setHeight(2000);
    band.Items.push_back(frame);
    auto trans = testkit::Transactions();
    for (int i = 0; i < 3; ++i)
      trans->Append({i, 1, QDateTime(QDate(2024, 3, 1), QTime(10, i)), 1.0 + i});

    QStringList texts;
    int pagesSeen = 0;
    const int pages = RenderReport(testkit::Run(layout, trans.get(), nullptr), [&](const TReportPage& p) {
      ++pagesSeen;
      const QRectF printable(layout.MarginLeft, layout.MarginTop,
                             layout.PageWidth - layout.MarginLeft - layout.MarginRight,
                             layout.PageHeight - layout.MarginTop - layout.MarginBottom);
      for (const QRectF& r : p.Shapes) EXPECT_TRUE(printable.contains(r));
      for (const TPageText& t : p.Texts) {
        EXPECT_TRUE(printable.contains(t.Rect)) << t.Text.toStdString();
        texts << t.Text;
      }
    });
    EXPECT_EQ(pages, c.pages) << c.tall;
    EXPECT_EQ(pagesSeen, pages);
    EXPECT_FALSE(texts.contains(QStringLiteral("BOTTOM")));
    // The amount of the third row, 1.0 + 2, which lands on a page with room for it only when the
    // tall band is the detail or the title.
    EXPECT_EQ(texts.contains(QStringLiteral("$3.00")), c.rowsShown) << c.tall;
  }
}

}  // namespace
}  // namespace vantrel
