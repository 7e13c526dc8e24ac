// The tests' temporary folder, for the engine's tests.
#pragma once

#include "classlib/testing/temp_folder.h"

namespace kormel::testing {

using classlib::testing::TTempFolder;

}  // namespace kormel::testing
