// Desktop integration: the URL protocol, start at logon and shortcuts, each written both as the
// registry values the rest of the client reads and as the freedesktop.org entries that make them work
// on a Linux desktop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/language.h"
#include "platform/interfaces.h"
#include "platform/registry.h"

namespace zt::platform {

// Runs an external program (argv[0] looked up on PATH) and returns its exit status; -1 when it could
// not be run. Tests inject a recorder instead of the system runner.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
// Runs the program only when it is found on PATH (else -1), waiting for it to end.
int RunSystemCommand(const std::vector<std::string>& argv);

// One argument of a desktop entry's Exec line, quoted when it needs to be.
std::string DesktopExecArg(const std::string& arg);

// The URL scheme the client handles, as desktops spell it.
inline constexpr const char* kUrlScheme = "ztclient";
inline constexpr const char* kUrlHandlerEntryName = "ztclient-url.desktop";
inline constexpr const char* kAutostartEntryName = "ztclient.desktop";
// The menu entry an installed package puts in the system's applications folder.
inline constexpr const char* kInstalledEntryName = "ztclient.desktop";

// Path of the installed menu entry that hands "ztclient://" links to the program: the first
// applications/ztclient.desktop of the system data folders ($XDG_DATA_DIRS) whose MimeType names
// x-scheme-handler/ztclient. Empty when no package installed one.
std::string InstalledUrlHandlerEntry();

// Text of the desktop entry that hands "ztclient://" links to the program.
std::string UrlHandlerDesktopEntry(const std::string& exePath);
// Text of the autostart entry that starts the program at logon.
std::string AutostartDesktopEntry(const std::string& exePath);

// Writes the URL-protocol keys under HKEY_CLASSES_ROOT\ZtClient, the URL-handler desktop entry in
// $XDG_DATA_HOME/applications and, through run, "xdg-mime default" for x-scheme-handler/ztclient.
// When a package installed its own handler (InstalledUrlHandlerEntry), that one stays the handler:
// only the keys are written. Failures of single steps are skipped silently; true when the registry
// keys and the entry were written (or the installed entry is there).
bool RegisterUrlProtocol(const std::string& exePath, Registry& reg, const CommandRunner& run);

// The Run key of the current user and the autostart value name.
inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutoRunValue = "ZCL";

std::optional<std::string> ReadAutoRun(const Registry& reg);
// Stores exePath as the "ZCL" value and writes $XDG_CONFIG_HOME/autostart/ztclient.desktop.
bool WriteAutoRun(Registry& reg, const std::string& exePath);
// Deletes the value and the autostart entry.
bool DeleteAutoRun(Registry& reg);

// Path of the user's desktop folder: the XDG user-dirs setting, else ~/Desktop.
std::string DesktopFolder();

// A launcher for target named name (text shown on the desktop) saved as folder + "/" + name +
// ".desktop", with the target's folder as working directory. False when the target does not exist,
// the folder does not exist or writing fails.
bool WriteLauncher(const std::string& target, const std::string& name, const std::string& folder);

// Opens files and addresses with the desktop's default handler through "xdg-open" (for the core and
// the command-line front end; the windows use Qt's). A path is passed as it is, never through a shell.
// Files of a type the desktop would run are refused (platform/open_guard.h).
class TXdgShellOpener : public ShellOpener {
public:
    explicit TXdgShellOpener(CommandRunner runner = RunSystemCommand, int language = kDefaultLanguage)
        : FRunner(std::move(runner)), FLanguage(language) {}
    bool Open(const std::string& pathOrUrl) override;
    std::string LastRefusal() const override { return FRefusal; }

private:
    CommandRunner FRunner;
    int FLanguage;
    std::string FRefusal;
};

}  // namespace zt::platform
