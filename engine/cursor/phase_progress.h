// What the long table operations (verify, repair, upgrade) share in their
// reports: the percentages of one stepped-progress phase and the date and
// time their start and end lines carry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "engine/cursor/data_cursor.h"

namespace kormel {

// The current local date and time in the user's short date and long time
// form.
inline std::string LocalDateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof(text), "%x %X", &local);
  return std::string(text, length);
}

// The percentages of one phase: reported when the truncated percentage
// reaches the last reported one plus the session's progress step, and 100
// at the end unless 100 was the last.
class TPhaseProgress {
 public:
  TPhaseProgress(TDataCursor& Cursor, std::string Step, bool ReportStart = true)
      : cursor_(Cursor), step_(std::move(Step)) {
    if (ReportStart) cursor_.DoSteppedProgress(step_, 0);
  }
  void Report(int64_t Done, int64_t Total) {
    if (Total <= 0) return;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(Done * 100 / Total, 100));
    if (percent < last_ + cursor_.ProgressPercent()) return;
    cursor_.DoSteppedProgress(step_, percent);
    last_ = percent;
  }
  void Finish() {
    if (last_ != 100) cursor_.DoSteppedProgress(step_, 100);
    last_ = 100;
  }

 private:
  TDataCursor& cursor_;
  std::string step_;
  uint16_t last_ = 0;
};

}  // namespace kormel
