// The one drawing path of reports: a page (report_engine.h) painted on any
// QPainter at the device's resolution, so the preview, the printer and the
// PDF show the same page. TReportPrinter feeds pages to a paged device: a
// PDF writer gets the report's own paper with no margins of its own (the
// layout's margins are in the page); a printer keeps the paper it has (the
// one its dialog chose), and the page is scaled down to fit it where it is
// larger and centred on it.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/report/report_engine.h"

class QPagedPaintDevice;
class QPainter;

namespace vantrel {

// Paints `page` with its top-left corner at the painter's origin; a point is
// dpi / 72 device pixels. The painter's font and pen are changed.
void PaintReportPage(QPainter& painter, const TReportPage& page, double dpiX, double dpiY);

// The printers the system offers (none without a print service).
QStringList SystemPrinterNames();

class TReportPrinter {
 public:
  // A report page of `width` x `height` points: a PDF writer's page is set
  // to it, a printer's paper is kept. Begins painting; Ok() tells whether the
  // device took it (a PDF writer on a file that cannot be written does not).
  TReportPrinter(QPagedPaintDevice& device, double width, double height);
  ~TReportPrinter();
  TReportPrinter(const TReportPrinter&) = delete;
  TReportPrinter& operator=(const TReportPrinter&) = delete;

  bool Ok() const;
  void AddPage(const TReportPage& page);  // a new device page for every page but the first
  bool Finish();                          // ends painting; false when the device failed

 private:
  QPagedPaintDevice& device_;
  std::unique_ptr<QPainter> painter_;
  int pages_ = 0;
  // Where a report page goes on the device's paper, in device pixels.
  double scale_ = 1, offsetX_ = 0, offsetY_ = 0;
};

// Renders the report (both passes) straight to a PDF file, one page at a
// time: memory does not grow with the page count. False when the file could
// not be written. Dataset errors reach the caller; the file is then removed.
bool WriteReportPdf(const TReportRun& run, const QString& path);

}  // namespace vantrel
