// Opening a local file with the desktop's default program for its type (GIO), as the file manager
// of the desktop would.
#pragma once

#include <string>

namespace zt {

// False with a reason when no program is registered for the type or it cannot be started.
bool OpenWithDefaultHandler(const std::string& path, std::string& reason);

}  // namespace zt
