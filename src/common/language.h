// The interface language. 1 English, 2 Chinese; 0 only before the settings have been read.
#pragma once

namespace zt {

enum THS_Language : int { HSL_NONE = 0, HSL_ENG = 1, HSL_CN = 2 };

// Where a caller has no settings to read, the interface speaks English.
inline constexpr THS_Language kDefaultLanguage = HSL_ENG;

}  // namespace zt
