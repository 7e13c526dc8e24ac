/*
 * Builds two separate settings objects on first use: one constant, one open to change.
 */
#include "classlib/format_settings.h"

namespace classlib {

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings defaults;
  return defaults;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace classlib
