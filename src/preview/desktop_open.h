// Opening a local file with the desktop's default program for its type (GIO), as the file manager
// of the desktop would.
#pragma once

#include <string>

namespace zt {

// False when no program is registered for the type or it cannot be started (reason stays empty),
// or when the file is of a type the desktop would run (platform/open_guard.h): reason is then the
// refusal to show, in the interface language.
bool OpenWithDefaultHandler(const std::string& path, std::string& reason);

}  // namespace zt
