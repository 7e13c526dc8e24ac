// The banded report engine: lays a layout (report_layout.h) out over a
// dataset in two passes. The first counts the pages and learns the totals
// that group headers and the title band show before their rows; the second
// hands each finished page, as texts and shapes at their places in points,
// to a sink. A sink paints it (report_output.h) or keeps it (the preview).
//
// Invariants: every band is placed at most one page break after the band
// before it, so a run always ends, with at least one page; an item never
// reaches outside its band's part of the page (the page's printable width,
// and the height the band got: a band taller than the room left on a fresh
// page is clipped to it). No data gives one page of title, column header,
// summary and page footer.
#pragma once

#include <QDateTime>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

#include "app/report/report_dataset.h"
#include "app/report/report_layout.h"

namespace vantrel {

struct TReportRun {
  const TReportLayout* Layout = nullptr;
  TReportDataSet* Data = nullptr;        // master rows; none: an empty report
  TKeyedDataSet* DetailData = nullptr;   // the sub-report's rows, when the layout has one
  TVariableCalc OnVariable;              // unset: variables show nothing
  QDateTime PrintTime;                   // shown by PrintDateTime items
};

struct TPageText {
  QRectF Rect;  // points from the paper's top-left corner
  QString Text;
  int Flags = 0;  // Qt alignment and text flags for QPainter::drawText
  TFontSpec Font;
};

struct TReportPage {
  int Number = 0;  // from 1
  int Count = 0;   // pages in the report
  double Width = 0, Height = 0;  // points
  std::vector<QRectF> Shapes;    // outlines, drawn before the texts
  std::vector<TPageText> Texts;
};

using TPageSink = std::function<void(const TReportPage& page)>;

// Runs both passes; answers the page count. The run's datasets are walked
// twice (and the detail dataset once per master row and pass). Errors of the
// datasets or the variable handler reach the caller, mid-report.
int RenderReport(const TReportRun& run, const TPageSink& sink);

// The text of a value as fields show it: null empty, moments by `format`
// (or "c"), numbers by FormatFloatText (integers plain when `format` is
// empty), Booleans "True"/"False", anything else as its text.
QString ReportValueText(const QVariant& value, const QString& format);

}  // namespace vantrel
