// Helpers shared by the colorimetry tests: message capture, a temp folder, the
// built default data tree.
#pragma once

#include <string>

#include "support/Messages.h"
#include "support/TempDir.h"

namespace kcms_test {

using MessageCapture = test_support::Messages;
using test_support::TempDir;

inline std::string BuiltDataTree() { return std::string(TINTORA_BINARY_DIR) + "/data/km_data_cms_pinetta_v010"; }

}  // namespace kcms_test
