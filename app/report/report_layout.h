// A report layout as data: bands of items in points (1/72 inch), the page
// and the mail settings of the report. The engine (report_engine.h) lays it
// out over a dataset; nothing here draws.
//
// Bands in page order:
//   Title         once, at the top of the first page
//   ColumnHeader  at the top of every page (under the title on the first)
//   Groups[i]     Header when the value of BreakField changes (outer groups
//                 first), Footer when it ends; an outer break ends and
//                 starts every inner group
//   Detail        once per master row, followed by SubReport's Detail once
//                 per row of the detail dataset whose key equals the master
//                 row's MasterField
//   Summary       once, after the last row
//   PageFooter    at the bottom of every page
// A band that does not fit in what is left of a page starts a new page; one
// that does not fit on a new page either is clipped to the page.
#pragma once

#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

class TReportDataSet;

enum class TItemKind {
  Label,          // Text
  Field,          // the value of field Text of the band's dataset
  Variable,       // the value the run's variable handler gives for name Text
  Sum,            // the sum of field Text over Scope
  Title,          // the layout's title
  PrintDateTime,  // the moment the report was run ("c" format)
  PageSetDesc,    // "Page n of m"
  Shape,          // a rectangle drawn as a thin outline (a line when flat)
};

// What a Sum adds up: the rows of the innermost group that holds the band
// (its group, for group headers and footers; in a header it shows the
// group's total, known from the first pass) or the whole report (in the
// title band, the report's total).
enum class TSumScope { Group, Report };

// Which rows a Field or Sum reads: the master dataset or the sub-report's.
enum class TRowSource { Master, Detail };

struct TFontSpec {
  QString Family = QStringLiteral("Arial");
  double PointSize = 10;
  bool Bold = false;
  bool Italic = false;
  bool operator==(const TFontSpec&) const = default;
};

struct TReportItem {
  TItemKind Kind = TItemKind::Label;
  QRectF Rect;  // points, from the band's top-left corner at the left margin
  QString Text;
  // Numbers: a float format (display_format.h), e.g. "$#,0.00;($#,0.00)";
  // moments: a date-time format. Empty: the general text.
  QString DisplayFormat;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  TFontSpec Font;
  TSumScope Scope = TSumScope::Group;
  TRowSource Source = TRowSource::Master;
  bool Visible = true;
};

// An item of one text line's height (14 points) at `x` on its band's top.
inline TReportItem LineItem(TItemKind kind, double x, double width, const QString& text,
                            const QString& format = QString()) {
  TReportItem item;
  item.Kind = kind;
  item.Rect = QRectF(x, 0, width, 14);
  item.Text = text;
  item.DisplayFormat = format;
  return item;
}

struct TReportBand {
  double Height = 0;  // points; 0 leaves the band out
  std::vector<TReportItem> Items;
};

struct TReportGroup {
  QString BreakField;  // of the master dataset
  TReportBand Header;
  TReportBand Footer;
};

struct TSubReport {
  QString MasterField;  // the master row's key of its detail rows
  TReportBand Detail;
};

struct TReportLayout {
  QString Title;
  // Letter, portrait.
  double PageWidth = 612, PageHeight = 792;
  double MarginLeft = 36, MarginTop = 36, MarginRight = 36, MarginBottom = 36;

  TReportBand TitleBand;
  TReportBand ColumnHeader;
  std::vector<TReportGroup> Groups;
  TReportBand Detail;
  std::optional<TSubReport> SubReport;
  TReportBand Summary;
  TReportBand PageFooter;

  // Mail: the attachment is AttachmentName + ".pdf"; Recipients, when set,
  // take the place of the mail settings' To.
  QString AttachmentName;
  QString Recipients;
};

// The handler of Variable items: `name` is the item's Text, `row` the
// dataset the band reads (the master's for every band but the sub-report's
// detail). The answer is shown like a field value.
using TVariableCalc = std::function<QVariant(const QString& name, const TReportDataSet& row)>;

}  // namespace vantrel
