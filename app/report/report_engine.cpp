/*
 * Turns a layout and its rows into finished pages by walking the rows twice with the same placing
 * code. RenderReport has CollectSums give the Sum items their accumulators, runs a TLayoutPass
 * without a sink to count pages and store the totals shown ahead of their rows, then runs a second
 * one that hands the pages out. The accumulators are shared by both passes, so the first must
 * finish before the second starts, and both must meet the same rows in the same order. Within a
 * pass, Run drives the groups, Place decides on page breaks and Put clips and records the items.
 */
#include "app/report/report_engine.h"

#include <algorithm>
#include <unordered_map>

#include "app/core/date_text.h"
#include "app/report/display_format.h"

namespace vantrel {
namespace {

// Lies below every group index, so StartGroup's test Level >= g never resets a report-wide sum. It
// also equals levels_ - 1 when the layout has no groups, so detail sums then run over the whole
// report.
constexpr int kReportLevel = -1;  // the level of report-wide sums and bands

// Text made of digits is not a number here, so ReportValueText shows it as it stands and ignores
// the format.
bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// The rows of a report without a dataset: none.
class TNoRows : public TReportDataSet {
 public:
  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }
  QVariant FieldValue(const QString&) const override { return {}; }
};

// One running sum: a field of one dataset over the rows of one group level.
struct TAccumulator {
  TRowSource Source;
  QString Field;
  // The group's index in the layout, 0 for the outermost, or kReportLevel.
  int Level;
  bool LookAhead = false;  // shown before its rows: totals kept by the first pass
  double Total = 0;
  std::vector<double> Finals;  // by group instance (report level: one)
};

// Where a band sits: its group level for sums and whether its sums are
// shown before their rows.
struct TBandPlace {
  int Level = kReportLevel;
  bool LookAhead = false;
  TRowSource Source = TRowSource::Master;
};

// One walk over the rows. A page count of 0 marks the first pass, which fills Finals; a null sink
// leaves the pages unbuilt. An object serves a single Run, since page_ and instance_ are not
// reset.
class TLayoutPass {
 public:
  TLayoutPass(const TReportRun& run, std::vector<TAccumulator>& accs,
              const std::unordered_map<const TReportItem*, size_t>& accOf, int pageCount,
              const TPageSink* sink)
      : run_(run), l_(*run.Layout), accs_(accs), accOf_(accOf), pageCount_(pageCount),
        sink_(sink), levels_(static_cast<int>(l_.Groups.size())), instance_(levels_, 0) {}

  int Run() {
    // The first pass leaves its totals in the shared accumulators; without this the second would
    // add on top of them.
    for (TAccumulator& a : accs_) a.Total = 0;
    StartPage();
    TReportDataSet* data = run_.Data;
    if (data) data->First();
    std::vector<QVariant> keys(static_cast<size_t>(levels_));
    bool first = true;
    while (data && !data->Eof()) {
      // The outermost group whose key changed; it and all groups inside it end and start again.
      // With two groups, a change in group 0 gives 0, a change in group 1 alone gives 1, and no
      // change gives 2, which makes both steps below do nothing. The first row starts every group
      // and has none to end.
      int breakAt = first ? 0 : levels_;
      for (int g = 0; g < levels_ && !first; ++g) {
        const QVariant now = data->FieldValue(l_.Groups[static_cast<size_t>(g)].BreakField);
        if (now != keys[static_cast<size_t>(g)]) {
          breakAt = g;
          break;
        }
      }
      if (!first) EndGroups(breakAt);
      for (int g = breakAt; g < levels_; ++g) {
        keys[static_cast<size_t>(g)] = data->FieldValue(l_.Groups[static_cast<size_t>(g)].BreakField);
        StartGroup(g);
      }
      first = false;
      // Comes after the old groups' footers, so the new row is not counted in them, and before the
      // detail band, so a running sum there includes its own row.
      Add(TRowSource::Master, *data);
      Place(l_.Detail, {levels_ - 1, false, TRowSource::Master});
      if (l_.SubReport && run_.DetailData) SubRows(*data);
      data->Next();
    }
    if (!first) EndGroups(0);
    // The totals are complete only after the last row. Without rows this still stores a total of
    // 0.
    if (pageCount_ == 0) {  // the first pass keeps the report's totals for the title band
      for (TAccumulator& a : accs_)
        if (a.Level == kReportLevel && a.LookAhead) a.Finals.assign(1, a.Total);
    }
    Place(l_.Summary, {kReportLevel, false, TRowSource::Master});
    FinishPage();
    return page_;
  }

 private:
  // With a page height of 792, a bottom margin of 36 and a footer of 20, body bands end at 736.
  double BodyBottom() const {
    return l_.PageHeight - l_.MarginBottom - std::max(0.0, l_.PageFooter.Height);
  }

  void StartPage() {
    ++page_;
    y_ = l_.MarginTop;
    pageHasBody_ = false;
    if (sink_) {
      page_content_ = TReportPage();
      page_content_.Number = page_;
      page_content_.Count = pageCount_;
      page_content_.Width = l_.PageWidth;
      page_content_.Height = l_.PageHeight;
    }
    // Put rather than Place, because Place may itself call StartPage and would mark the page as
    // having a body before any body band is on it.
    if (page_ == 1) Put(l_.TitleBand, {kReportLevel, true, TRowSource::Master}, BodyBottom());
    Put(l_.ColumnHeader, {kReportLevel, false, TRowSource::Master}, BodyBottom());
  }

  void FinishPage() {
    const double bottom = l_.PageHeight - l_.MarginBottom;
    // A footer taller than the page starts at the top margin and is clipped from there.
    y_ = std::max(l_.MarginTop, bottom - l_.PageFooter.Height);
    Put(l_.PageFooter, {kReportLevel, false, TRowSource::Master}, bottom);
    if (sink_) (*sink_)(page_content_);
  }

  // A body band: on a new page when it does not fit and this page has body
  // bands already; then placed, clipped to the room left.
  void Place(const TReportBand& band, const TBandPlace& place) {
    if (band.Height <= 0) return;
    // If the body ends at 736, a 14-point band at 730 would reach 744 and moves on. The
    // pageHasBody_ test keeps a band too tall for any page from leaving a page of headings alone
    // before it.
    if (pageHasBody_ && y_ + band.Height > BodyBottom()) {
      FinishPage();
      StartPage();
    }
    Put(band, place, BodyBottom());
    // Set even when the band got no height, so that the next band moves to a new page instead of
    // vanishing here too.
    pageHasBody_ = true;
  }

  void Put(const TReportBand& band, const TBandPlace& place, double limit) {
    if (band.Height <= 0) return;
    // The return above keeps the upper bound from falling below 0, which std::clamp does not
    // allow. With no room left the height is 0 and y_ stays where it is.
    const double height = std::clamp(limit - y_, 0.0, band.Height);
    if (sink_ && height > 0) {
      const QRectF clip(l_.MarginLeft, y_, l_.PageWidth - l_.MarginLeft - l_.MarginRight, height);
      for (const TReportItem& item : band.Items) {
        if (!item.Visible) continue;
        const QRectF rect = item.Rect.translated(l_.MarginLeft, y_);
        if (item.Kind == TItemKind::Shape) {
          if (rect.height() > 0) {
            const QRectF r = rect.intersected(clip);
            if (!r.isEmpty()) page_content_.Shapes.push_back(r);
          } else if (rect.top() >= clip.top() && rect.top() <= clip.bottom()) {  // a line
            // A flat rectangle counts as empty to QRectF, so lines are clipped by hand. On a
            // 612-point page with margins of 36, a line from 26 to 626 is cut to 36 to 576.
            const double left = std::max(rect.left(), clip.left());
            const double right = std::min(rect.right(), clip.right());
            if (right > left) page_content_.Shapes.push_back(QRectF(left, rect.top(), right - left, 0));
          }
          continue;
        }
        const QRectF r = rect.intersected(clip);
        if (r.isEmpty()) continue;
        // Reached only with a sink and for items that are partly in view, so the variable handler
        // runs in the second pass alone and not for items clipped away.
        QString text = ItemText(item, place);
        if (text.isEmpty()) continue;
        page_content_.Texts.push_back(
            {r, std::move(text), int(item.Alignment) | Qt::TextSingleLine, item.Font});
      }
    }
    // Moves on with or without a sink, since page breaks follow from y_ and both passes must break
    // alike.
    y_ += height;
  }

  // A missing dataset is replaced by TNoRows, so callers need no null test and its fields show as
  // empty.
  const TReportDataSet& Rows(TRowSource source) const {
    static const TNoRows none;
    const TReportDataSet* rows =
        source == TRowSource::Detail ? static_cast<TReportDataSet*>(run_.DetailData) : run_.Data;
    return rows ? *rows : none;
  }

  QString ItemText(const TReportItem& item, const TBandPlace& place) const {
    switch (item.Kind) {
      case TItemKind::Label: return item.Text;
      case TItemKind::Title: return l_.Title;
      case TItemKind::PrintDateTime: return DateTimeToStr(run_.PrintTime);
      case TItemKind::PageSetDesc:
        return QStringLiteral("Page %1 of %2").arg(page_).arg(pageCount_);
      case TItemKind::Field: {
        // A kept value wins over the dataset, which may have moved past the group. Items without
        // one, such as those in headers and detail bands, read the current row.
        const auto last = lastRow_.find(&item);
        if (last != lastRow_.end()) return ReportValueText(last->second, item.DisplayFormat);
        return ReportValueText(Rows(item.Source).FieldValue(item.Text), item.DisplayFormat);
      }
      case TItemKind::Variable:
        if (!run_.OnVariable) return {};
        return ReportValueText(run_.OnVariable(item.Text, Rows(place.Source)), item.DisplayFormat);
      case TItemKind::Sum: {
        const auto it = accOf_.find(&item);
        if (it == accOf_.end()) return {};
        const TAccumulator& a = accs_[it->second];
        double value = a.Total;
        if (a.LookAhead) {
          // StartGroup has already counted this group, so the third group of a level reads
          // Finals[2]. A group that the first pass did not meet shows 0.
          const size_t n = a.Level == kReportLevel ? 0 : instance_[static_cast<size_t>(a.Level)] - 1;
          value = n < a.Finals.size() ? a.Finals[n] : 0;
        }
        return FormatFloatText(item.DisplayFormat, value);
      }
      case TItemKind::Shape: return {};
    }
    return {};
  }

  // The reset and the count must come before the header is placed, because the header's sums look
  // up the new instance.
  void StartGroup(int g) {
    for (TAccumulator& a : accs_)
      if (a.Level >= g) a.Total = 0;
    ++instance_[static_cast<size_t>(g)];
    Place(l_.Groups[static_cast<size_t>(g)].Header, {g, true, TRowSource::Master});
  }

  // Ends the groups from the innermost out to `outer`. The dataset stands on
  // the next row already, so footer and summary fields show the values kept
  // from the group's last row.
  void EndGroups(int outer) {
    for (int g = levels_ - 1; g >= outer; --g) {
      // Must run before StartGroup clears Total. Each ended group adds one value at its own level,
      // so positions match the order in which that level's groups started.
      if (pageCount_ == 0) {
        for (TAccumulator& a : accs_)
          if (a.Level == g && a.LookAhead) a.Finals.push_back(a.Total);
      }
      Place(l_.Groups[static_cast<size_t>(g)].Footer, {g, false, TRowSource::Master});
    }
  }

  void SubRows(const TReportDataSet& master) {
    TKeyedDataSet& detail = *run_.DetailData;
    detail.SetRange(master.FieldValue(l_.SubReport->MasterField));
    for (detail.First(); !detail.Eof(); detail.Next()) {
      // Detail sums carry on from one master row to the next and are cleared only when their group
      // starts again.
      Add(TRowSource::Detail, detail);
      Place(l_.SubReport->Detail, {levels_ - 1, false, TRowSource::Detail});
    }
  }

  void Add(TRowSource source, const TReportDataSet& rows) {
    for (TAccumulator& a : accs_) {
      if (a.Source != source) continue;
      bool ok = false;
      // Text that is not a number adds nothing, while text such as "12.5" is converted and counts.
      const double v = rows.FieldValue(a.Field).toDouble(&ok);
      if (ok) a.Total += v;
    }
    // Only the second pass writes texts, so the first has no use for kept values.
    if (source == TRowSource::Master && sink_) KeepLastRow(rows);
  }

  // Field items of footers and the summary read the group's last row.
  void KeepLastRow(const TReportDataSet& rows) {
    auto keep = [&](const TReportBand& band) {
      for (const TReportItem& item : band.Items)
        if (item.Kind == TItemKind::Field && item.Source == TRowSource::Master)
          lastRow_[&item] = rows.FieldValue(item.Text);
    };
    for (const TReportGroup& g : l_.Groups) keep(g.Footer);
    keep(l_.Summary);
  }

  const TReportRun& run_;
  const TReportLayout& l_;
  std::vector<TAccumulator>& accs_;
  const std::unordered_map<const TReportItem*, size_t>& accOf_;
  const int pageCount_;  // 0 in the first pass
  const TPageSink* sink_;
  // Must stay declared before instance_, which is sized from it, as members are initialized in
  // declaration order.
  const int levels_;
  std::vector<size_t> instance_;  // group instances started, by level
  // Keyed by the items' addresses, like accOf_, so the layout must not be changed or copied over
  // during a run.
  std::unordered_map<const TReportItem*, QVariant> lastRow_;
  int page_ = 0;
  double y_ = 0;
  bool pageHasBody_ = false;
  TReportPage page_content_;
};

// Gives every Sum item its accumulator; items that add the same field over
// the same rows share one.
void CollectSums(const TReportLayout& l, std::vector<TAccumulator>& accs,
                 std::unordered_map<const TReportItem*, size_t>& accOf) {
  const int inner = static_cast<int>(l.Groups.size()) - 1;
  auto collect = [&](const TReportBand& band, int level, bool lookAhead) {
    for (const TReportItem& item : band.Items) {
      if (item.Kind != TItemKind::Sum) continue;
      const int lv = item.Scope == TSumScope::Report ? kReportLevel : level;
      // A report-wide sum in a group header does not look ahead; it shows the total of the rows
      // added so far.
      const bool ahead = lookAhead && (lv == level);
      size_t i = 0;
      while (i < accs.size() && !(accs[i].Source == item.Source && accs[i].Field == item.Text &&
                                  accs[i].Level == lv && accs[i].LookAhead == ahead))
        ++i;
      if (i == accs.size()) accs.push_back({item.Source, item.Text, lv, ahead});
      // An index stays valid when accs grows, where a pointer would not.
      accOf[&item] = i;
    }
  };
  collect(l.TitleBand, kReportLevel, true);
  collect(l.ColumnHeader, kReportLevel, false);
  for (size_t g = 0; g < l.Groups.size(); ++g) {
    collect(l.Groups[g].Header, static_cast<int>(g), true);
    collect(l.Groups[g].Footer, static_cast<int>(g), false);
  }
  collect(l.Detail, inner, false);
  if (l.SubReport) collect(l.SubReport->Detail, inner, false);
  collect(l.Summary, kReportLevel, false);
  collect(l.PageFooter, kReportLevel, false);
}

}  // namespace

QString ReportValueText(const QVariant& value, const QString& format) {
  if (!value.isValid() || value.isNull()) return {};
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return format.isEmpty() ? DateTimeToStr(value.toDateTime())
                              : FormatDateTimeText(format, value.toDateTime());
    // A date alone is formatted as its midnight, since the formatters take a moment.
    case QMetaType::QDate: {
      const QDateTime dt(value.toDate(), QTime(0, 0));
      return format.isEmpty() ? DateTimeToStr(dt) : FormatDateTimeText(format, dt);
    }
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double: case QMetaType::Float:
      return FormatFloatText(format, value.toDouble());
    default:
      if (IsNumber(value))
        return format.isEmpty() ? value.toString() : FormatFloatText(format, value.toDouble());
      return value.toString();
  }
}

// The layout must be set. An error in the first pass reaches the caller before the sink has seen a
// page; one in the second may come after some pages were handed over.
int RenderReport(const TReportRun& run, const TPageSink& sink) {
  std::vector<TAccumulator> accs;
  std::unordered_map<const TReportItem*, size_t> accOf;
  CollectSums(*run.Layout, accs, accOf);
  const int pages = TLayoutPass(run, accs, accOf, 0, nullptr).Run();
  TLayoutPass(run, accs, accOf, pages, &sink).Run();
  return pages;
}

}  // namespace vantrel
