// The file-system path of a Windows path; one mapping serves the whole platform layer.
#pragma once

#include "platform/common/native_path.h"

namespace fileio {

using common::NativePath;

}  // namespace fileio
