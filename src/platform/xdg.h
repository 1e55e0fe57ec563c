// Desktop folders of the current user, from the XDG base-directory variables (the only environment
// the client reads) with their documented fallbacks under the home folder.
#pragma once

#include <string>
#include <vector>

namespace zt::platform {

// $HOME, else the password database's home folder; never ends in "/".
std::string HomeFolder();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; no trailing "/".
std::string XdgDataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; no trailing "/".
std::string XdgConfigHome();
// The system data folders: the absolute entries of $XDG_DATA_DIRS, else /usr/local/share and
// /usr/share; none ends in "/".
std::vector<std::string> XdgDataDirs();
// A folder for sockets and lock files that only the current user can use: $XDG_RUNTIME_DIR when it
// is an absolute path to a folder owned by this user, else /tmp/ztclient-<uid> (created 0700; a
// folder there that another user owns or others may write to is refused). Empty when none is usable.
std::string RuntimeFolder();

// Creates path and its missing parents with the given mode for new folders. True when it exists.
bool MakeFolders(const std::string& path, unsigned mode = 0755);

// Writes data to path through a temporary file in the same folder and a rename, so that readers see
// either the old or the new content. The file gets the given mode. False on any failure.
bool WriteFileReplacing(const std::string& path, const std::string& data, unsigned mode = 0644);

}  // namespace zt::platform
