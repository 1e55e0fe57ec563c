// Well-known folders and file-name helpers. Every folder result ends with "/".
// Shell folders map to XDG: Local AppData = $XDG_DATA_HOME or ~/.local/share, AppData =
// $XDG_CONFIG_HOME or ~/.config, Personal/Desktop/Templates = the XDG user dirs (user-dirs.dirs) or
// ~/Documents, ~/Desktop, ~/Templates.
#pragma once

#include <string>
#include <string_view>

namespace zt {

// Shell folder kinds.
enum TShellFolderKind : int {
    SF_DESKTOP = 0,
    SF_STARTMENU = 1,
    SF_PROGRAMS = 2,
    SF_STARTUP = 3,
    SF_PERSONAL = 4,
    SF_APPDATA = 5,
    SF_FONTS = 6,
    SF_SENDTO = 7,
    SF_RECENT = 8,
    SF_FAVORITES = 9,
    SF_CACHE = 10,
    SF_COOKIES = 11,
    SF_HISTORY = 12,
    SF_NETHOOD = 13,
    SF_PRINTHOOD = 14,
    SF_TEMPLATES = 15,
    SF_LOCALAPPDATA = 16,
    SF_WINDOWS = 17,
    SF_SYSTEM = 18,
    SF_TEMP = 19,
    SF_SYSTEMDRIVE = 20,
    SF_PROGRAMFILES = 21,
    SF_COMMONFILES = 22,
};

// Folder of a kind, ending with "/"; empty when the kind has no counterpart here.
std::string GetShellFolder(int kind);
// The folder of the running program.
std::string GetExePath();
// The documents folder, else the program folder.
std::string GetPersonalPath();
// Local AppData + "Temp/", created when missing; the program folder when there is no Local AppData.
std::string GetTempFolder();
// Local AppData + "Zt/", created (mode 0700) when missing; the program folder when there is no Local
// AppData. The settings files and the hand-off file live here.
std::string GetConfigPath();
// Where a folder or file picker opens: current when it is an absolute path to an existing folder or
// file, else workRoot when that folder exists, else the home folder (ending in "/"). Never the root
// of the file system by default.
std::string PickerStart(std::string_view current, std::string_view workRoot);
// Where a save picker opens: proposed when its folder exists, else its file name under PickerStart("",
// workRoot).
std::string PickerSavePath(std::string_view proposed, std::string_view workRoot);
// The first folder, from the program folder upwards, that holds one of the server's programs; empty
// when none does. Cached once found.
std::string GetServerInstallPath();
// The parent folder of the install path.
std::string GetServerRootPath();

// Scanning back from the second-to-last character, the text up to and including the first "/", ":"
// or "\"; empty when there is none.
std::string ExtractParentPath(std::string_view path);
// Creates the folder (with its parents) that path names; a path whose last component contains "."
// names a file, whose folder is created. "\" is taken as "/". True when the folder exists after.
bool EnsureDirectory(std::string_view path);
// The extension after the last "." of the last path component, without the dot.
std::string ExtractFileExtNoDot(std::string_view fileName);
// The last path component without its extension.
std::string ExtractBaseName(std::string_view fileName);
// The last path component.
std::string ExtractFileName(std::string_view fileName);

// path with a final "/" added when missing (empty stays empty).
std::string IncludeTrailingSlash(std::string_view path);
// True for a relative path that stays below its base: not empty, not absolute, no "." or ".."
// components, no NUL; "\" counts as a separator.
bool IsSafeRelativePath(std::string_view path);
// base + relative path (separators "\" turned into "/") when IsSafeRelativePath holds; else empty.
std::string SafeJoinPath(std::string_view base, std::string_view relative);

}  // namespace zt
