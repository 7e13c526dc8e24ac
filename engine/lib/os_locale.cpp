// Which locales this system can collate by.
#include "engine/lib/os_layer.h"

#include "engine/lib/locale_ids.h"

namespace kormel {

// Locale 0 is the engine's own byte order; any other ID is installed when
// the fixed table of Windows locale IDs lists it and ICU can collate it.
bool IsLocaleInstalled(uint32_t localeID) {
  return localeID == 0 || IsLocaleIdInstalled(localeID);
}

}  // namespace kormel
