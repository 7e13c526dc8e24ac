// Which locales this system can collate by.
#include "engine/lib/os_layer.h"

namespace kormel {

bool IsLocaleInstalled(uint32_t localeID) { return localeID == 0; }

}  // namespace kormel
