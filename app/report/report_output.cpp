/*
 * Paints report pages, measured in points, on a paged device. TReportPrinter settles paper, fit
 * and offsets in its constructor, AddPage places the painter and hands the page to
 * PaintReportPage, and Finish ends the job and gives its result. The painter pointer is the state
 * they share: it is null when painting could not begin and again after Finish, and each method
 * tests it first. WriteReportPdf runs these steps in order over the pages RenderReport passes to
 * its callback.
 */
#include "app/report/report_output.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <memory>

#include "classlib/cleanup_guard.h"

namespace vantrel {
namespace {

QFont MakeFont(const TFontSpec& style) {
  QFont font(style.Family);
  font.setPointSizeF(style.PointSize);
  font.setBold(style.Bold);
  font.setItalic(style.Italic);
  return font;
}

QRectF Scaled(const QRectF& r, double sx, double sy) {
  return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
}

}  // namespace

void PaintReportPage(QPainter& painter, const TReportPage& page, double dpiX, double dpiY) {
  // At 1200 dpi the factor is 1200 / 72 = 16.67, so a width of 540 points becomes 9000 pixels.
  const double sx = dpiX / 72.0, sy = dpiY / 72.0;
  if (!page.Shapes.empty()) {
    painter.setPen(QPen(Qt::black, 0.75 * sx));
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& r : page.Shapes) {
      const QRectF s = Scaled(r, sx, sy);
      // A shape without height is a rule, drawn as one line along its top edge.
      if (s.height() == 0) painter.drawLine(s.topLeft(), s.topRight());
      else painter.drawRect(s);
    }
  }
  painter.setPen(Qt::black);
  const TFontSpec* current = nullptr;
  for (const TPageText& t : page.Texts) {
    if (!current || !(*current == t.Font)) {
      painter.setFont(MakeFont(t.Font));
      current = &t.Font;
    }
    painter.drawText(Scaled(t.Rect, sx, sy), t.Flags, t.Text);
  }
}

QStringList SystemPrinterNames() { return QPrinterInfo::availablePrinterNames(); }

TReportPrinter::TReportPrinter(QPagedPaintDevice& device, double width, double height)
    : device_(device), painter_(std::make_unique<QPainter>()) {
  if (auto* printer = dynamic_cast<QPrinter*>(&device)) {
    // The paper is the printer's: a Letter page sent to an A4 printer would
    // be cut or refused. The layout's margins are in the page, so the
    // printer's own are not added.
    printer->setFullPage(true);
    const QRectF paper = printer->pageLayout().fullRectPoints();
    if (paper.width() > 0 && paper.height() > 0 && width > 0 && height > 0) {
      // The 1.0 keeps a small page from being enlarged. Letter (612 x 792) on A4 (595 x 842) gives
      // min(1, 0.972, 1.063) = 0.972; the page is then 770 points high and the other 72 are split,
      // 36 above and 36 below.
      const double fit = std::min({1.0, paper.width() / width, paper.height() / height});
      const double px = printer->logicalDpiX() / 72.0, py = printer->logicalDpiY() / 72.0;
      scale_ = fit;
      offsetX_ = (paper.width() - width * fit) / 2 * px;
      offsetY_ = (paper.height() - height * fit) / 2 * py;
    }
  } else {
    device.setPageLayout(QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point, QString(),
                                               QPageSize::FuzzyMatch),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  }
  if (!painter_->begin(&device)) painter_.reset();
}

TReportPrinter::~TReportPrinter() {
  if (painter_) painter_->end();
}

bool TReportPrinter::Ok() const { return painter_ != nullptr; }

void TReportPrinter::AddPage(const TReportPage& page) {
  if (!painter_) return;
  // Beginning to paint already opens the first page, so newPage there would leave a blank sheet in
  // front.
  if (pages_++ > 0) device_.newPage();
  painter_->save();
  // The offsets are device pixels, so the move comes before the scaling, which would shrink them
  // too.
  painter_->translate(offsetX_, offsetY_);
  painter_->scale(scale_, scale_);
  PaintReportPage(*painter_, page, device_.logicalDpiX(), device_.logicalDpiY());
  painter_->restore();
}

bool TReportPrinter::Finish() {
  if (!painter_) return false;
  const bool ok = painter_->end();
  painter_.reset();
  return ok;
}

bool WriteReportPdf(const TReportRun& run, const QString& path) {
  bool done = false;
  // Declared before the writer and the printer, so it is destroyed after them and the file is
  // closed by the time it is removed.
  classlib::TScopeGuard removeUnfinished([&] {
    if (!done) QFile::remove(path);
  });
  QPdfWriter writer(path);
  writer.setCreator(QStringLiteral("Vantrel"));
  writer.setTitle(run.Layout->Title);
  TReportPrinter printer(writer, run.Layout->PageWidth, run.Layout->PageHeight);
  if (!printer.Ok()) return false;
  RenderReport(run, [&](const TReportPage& page) { printer.AddPage(page); });
  done = printer.Finish();
  return done;
}

}  // namespace vantrel
