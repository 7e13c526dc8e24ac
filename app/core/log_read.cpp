// Reading a saved log file back into styled text.
#include <string>

#include "app/core/log_text.h"
#include "classlib/streams.h"

namespace vantrel {

void ReadLogFile(const QString& path, TStyledText& out) {
  classlib::TFileStream file(path.toStdString(), classlib::TFileMode::fmOpenRead);
  std::string bytes;
  char buffer[65536];
  for (int32_t got; (got = file.Read(buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  ReadRichOrPlain(bytes, out, TFont());
}

}  // namespace vantrel
