// The language setting as the batch engine uses it. (A stand-in until the settings store lands.)
#pragma once

#include <cstdint>

#if __has_include("common/clientconfig.h")
#include "common/clientconfig.h"
#else
namespace zt {
enum THS_Language : uint8_t { HSL_NONE = 0, HSL_ENG = 1, HSL_CN = 2 };
}
#endif
