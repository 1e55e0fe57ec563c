/*
 * Writes the client's desktop integration on Linux. URL-protocol keys and the start-at-logon value
 * go to the Registry abstraction, and matching freedesktop.org desktop entries go under the XDG
 * data and config folders. Exec lines are quoted through DesktopExecArg, and other entry values
 * are escaped through EntryValue. External programs such as xdg-mime and xdg-open run through a
 * CommandRunner, by default RunSystemCommand, which spawns without a shell and waits for the exit
 * status.
 */
#include "platform/desktop.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/folders.h"
#include "common/strutil.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "common/wait_guard.h"
#include "platform/open_guard.h"
#include "platform/xdg.h"

extern char** environ;

namespace zt::platform {

namespace {

bool FindOnPath(const std::string& prog) {
    // A name with a slash is checked as a path of its own. Otherwise each non-empty PATH entry is
    // tried, with /usr/bin:/bin used when PATH is unset. For example, "/a::/b" tries /a/prog and
    // then /b/prog.
    if (prog.find('/') != std::string::npos) return access(prog.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // start <= size lets the loop reach an empty last entry after a trailing colon; start = end +
    // 1 then passes the size and ends the loop.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Values of desktop entry keys: no line breaks, backslashes escaped.
std::string EntryValue(const std::string& s) {
    // Each newline and carriage return becomes a two-character escape and each backslash is
    // doubled, so a value always stays on its one line of the entry file.
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string Dirname(const std::string& path) {
    // For example, "/opt/zt/bin" gives "/opt/zt", "/zt" gives "/", and a bare "zt" gives ".".
    size_t p = path.rfind('/');
    if (p == std::string::npos) return ".";
    return p == 0 ? "/" : path.substr(0, p);
}

}  // namespace

int RunSystemCommand(const std::vector<std::string>& argv) {
    // A program missing from PATH returns -1 before any spawn: the same value as a failed spawn or
    // an abnormal end.
    if (argv.empty() || !FindOnPath(argv[0])) return -1;
    std::vector<char*> args;
    // args borrows argv's buffers and ends with the null pointer that posix_spawnp requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    NoteBlockingWait("waiting for a program");
    if (posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal gives -1 rather than an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DesktopExecArg(const std::string& arg) {
    // Reserved characters force quoting; inside quotes '"', '`', '$' and '\' take a backslash, and
    // the whole value then gets the general backslash escaping of entry values.
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    // For example, "/opt/my app/zt" needs quoting because of its space and becomes "/opt/my
    // app/zt" in double quotes; an empty argument becomes a pair of quotes.
    bool needs = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    std::string quoted;
    if (needs) {
        quoted += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = arg;
    }
    std::string out;
    // Every backslash is then doubled once more: a\b becomes "a\\b" after quoting and "a\\\\b" in
    // the file.
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string UrlHandlerDesktopEntry(const std::string& exePath) {
    // %u asks the desktop to pass the opened link as one argument after the program path.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zotra Client\n"
           "Exec=" +
           DesktopExecArg(exePath) +
           " %u\n"
           "MimeType=x-scheme-handler/" +
           std::string(kUrlScheme) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::string AutostartDesktopEntry(const std::string& exePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zotra Client\n"
           "Exec=" +
           DesktopExecArg(exePath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string InstalledUrlHandlerEntry() {
    const std::string wanted = std::string("x-scheme-handler/") + kUrlScheme;
    // Folders are searched in XdgDataDirs order and the first match wins; a file that
    // ReadFileBytes cannot read within the 1 << 20 limit is skipped.
    for (const std::string& dir : XdgDataDirs()) {
        const std::string path = dir + "/applications/" + kInstalledEntryName;
        std::string text;
        if (!FileExists(path) || !ReadFileBytes(path, text, 1 << 20)) continue;
        // The MimeType key of the entry's main group: a ";"-separated list.
        for (const std::string& line : SplitByString(text, "\n")) {
            const size_t eq = line.find('=');
            // Any line whose key, trimmed with TrimControl, is MimeType is searched; each
            // ";"-separated value is trimmed the same way before comparing.
            if (eq == std::string::npos || TrimControl(line.substr(0, eq)) != "MimeType") continue;
            for (const std::string& type : SplitByString(line.substr(eq + 1), ";"))
                if (TrimControl(type) == wanted) return path;
        }
    }
    return {};
}

bool RegisterUrlProtocol(const std::string& exePath, Registry& reg, const CommandRunner& run) {
    const RegRoot cr = RegRoot::ClassesRoot;
    // Every write runs even after an earlier one failed, because "&& ok" comes after the call; ok
    // only records whether all of them succeeded.
    bool ok = reg.WriteString(cr, "ZtClient", "", "ZtClientProtocol");
    ok = reg.WriteString(cr, "ZtClient", "URL Protocol", "") && ok;
    ok = reg.WriteString(cr, "ZtClient\\DefaultIcon", "", exePath + ",1") && ok;
    ok = reg.WriteString(cr, "ZtClient\\shell", "", "") && ok;
    ok = reg.WriteString(cr, "ZtClient\\shell\\open", "", "") && ok;
    // The command line is the quoted program path followed by the quoted %1 placeholder for the
    // link.
    ok = reg.WriteString(cr, "ZtClient\\shell\\open\\command", "", "\"" + exePath + "\" \"%1\"") && ok;

    // A per-user entry and default would take the links from the installed program.
    if (!InstalledUrlHandlerEntry().empty()) return ok;
    std::string dir = XdgDataHome() + "/applications";
    bool entry =
        MakeFolders(dir) && WriteFileReplacing(dir + "/" + kUrlHandlerEntryName, UrlHandlerDesktopEntry(exePath));
    // xdg-mime runs only when the entry was written and a runner was given; its exit status does
    // not affect the result.
    if (entry && run) {
        run({"xdg-mime", "default", kUrlHandlerEntryName, std::string("x-scheme-handler/") + kUrlScheme});
    }
    return ok && entry;
}

std::optional<std::string> ReadAutoRun(const Registry& reg) {
    return reg.ReadString(RegRoot::CurrentUser, kRunKey, kAutoRunValue);
}

bool WriteAutoRun(Registry& reg, const std::string& exePath) {
    bool ok = reg.WriteString(RegRoot::CurrentUser, kRunKey, kAutoRunValue, exePath);
    std::string dir = XdgConfigHome() + "/autostart";
    // Because "&& ok" comes last, the entry is written even when the registry write failed; a
    // MakeFolders failure skips the file write.
    ok = MakeFolders(dir) && WriteFileReplacing(dir + "/" + kAutostartEntryName, AutostartDesktopEntry(exePath)) && ok;
    return ok;
}

bool DeleteAutoRun(Registry& reg) {
    bool ok = reg.DeleteValue(RegRoot::CurrentUser, kRunKey, kAutoRunValue);
    std::string file = XdgConfigHome() + "/autostart/" + kAutostartEntryName;
    // A missing autostart file is not a failure; any other unlink error is.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) ok = false;
    return ok;
}

std::string DesktopFolder() {
    std::string d = GetShellFolder(SF_DESKTOP);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

bool WriteLauncher(const std::string& target, const std::string& name, const std::string& folder) {
    if (!FileExists(target) || name.empty() || !FolderExists(folder)) return false;
    // A slash in name would place the file outside folder, so such names are refused.
    if (name.find('/') != std::string::npos) return false;
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        EntryValue(name) +
        "\n"
        "Exec=" +
        DesktopExecArg(target) +
        "\n"
        "Path=" +
        EntryValue(Dirname(target)) +
        "\n"
        "Terminal=false\n";
    std::string file = folder + "/" + name + ".desktop";
    // Launchers on the desktop must be executable to be trusted by file managers.
    return WriteFileReplacing(file, text, 0755);
}

bool TXdgShellOpener::Open(const std::string& pathOrUrl) {
    // LastRefusal reflects only this call: it is cleared here and filled by MayOpen when the
    // target is refused.
    FRefusal.clear();
    if (pathOrUrl.empty() || !FRunner) return false;
    if (!MayOpen(pathOrUrl, FLanguage, FRefusal)) return false;
    // A leading "-" would read as an option of xdg-open.
    std::string target = pathOrUrl[0] == '-' ? "./" + pathOrUrl : pathOrUrl;
    // Success means xdg-open exited with 0; the runner's -1 (not found or not run) counts as
    // failure.
    return FRunner({"xdg-open", target}) == 0;
}

}  // namespace zt::platform
