/*
 * Finds per-user and system folders by following the XDG variables and the user-dirs file, falling
 * back to the home folder, and supplies path-splitting and joining helpers. Home comes from $HOME
 * or the password database, and the XDG bases and user dirs build on it. GetShellFolder maps
 * folder kinds onto these. GetTempFolder and GetConfigPath create their folders on demand.
 * GetServerInstallPath walks up from the program folder with ExtractParentPath and caches its
 * first hit under a mutex.
 */
#include "common/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/textfile.h"

namespace fs = std::filesystem;

namespace zt {

namespace {

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and one set to empty both give empty text, and callers treat both as
    // absent.
    return v != nullptr ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvText("HOME");
    if (home.empty()) {
        struct passwd pw {};
        struct passwd* res = nullptr;
        char buf[4096];
        // Reached only when $HOME is empty. A failed lookup or an entry too large for the
        // 4096-byte buffer leaves home empty.
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && res->pw_dir != nullptr) {
            home = res->pw_dir;
        }
    }
    return home.empty() ? std::string() : IncludeTrailingSlash(home);
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgBase(const char* var, const char* fallback) {
    const std::string v = EnvText(var);
    // A relative value is ignored, so XDG_CONFIG_HOME=cfg falls back to ~/.config/.
    if (!v.empty() && v[0] == '/') return IncludeTrailingSlash(v);
    const std::string home = HomeFolder();
    // home already ends with "/", so the fallback is appended directly; with no home there is no
    // folder.
    return home.empty() ? std::string() : home + fallback;
}

// An XDG user folder from $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DOCUMENTS_DIR="$HOME/Documents"), else
// home + fallback.
std::string XdgUserDir(const std::string& key, const char* fallback) {
    const std::string home = HomeFolder();
    const std::string config = XdgBase("XDG_CONFIG_HOME", ".config/");
    if (!config.empty()) {
        std::string text;
        if (ReadFileBytes(config + "user-dirs.dirs", text, 1 << 20)) {
            size_t pos = 0;
            while (pos < text.size()) {
                size_t eol = text.find('\n', pos);
                if (eol == std::string::npos) eol = text.size();
                std::string line = text.substr(pos, eol - pos);
                pos = eol + 1;
                // Only a line that starts exactly with KEY= counts, so indented or commented lines
                // are skipped.
                if (line.rfind(key + "=", 0) != 0) continue;
                std::string value = line.substr(key.size() + 1);
                // Quotes are stripped only when both ends have one.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                if (value.rfind("$HOME", 0) == 0) {
                    if (home.empty()) continue;
                    // home ends with "/", so the slash after $HOME is dropped: "$HOME/Documents"
                    // becomes home + "Documents".
                    value = home + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
                }
                // Only an absolute result is accepted; otherwise later lines are still searched
                // before the fallback applies.
                if (!value.empty() && value[0] == '/') return IncludeTrailingSlash(value);
            }
        }
    }
    return home.empty() ? std::string() : home + fallback;
}

bool MakeFolder(const std::string& folder, mode_t mode) {
    std::error_code ec;
    // An existing folder is left as it is, with its mode unchanged.
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return false;
    ::chmod(folder.c_str(), mode);
    return true;
}

}  // namespace

std::string IncludeTrailingSlash(std::string_view path) {
    std::string out(path);
    if (!out.empty() && out.back() != '/') out += '/';
    return out;
}

std::string GetShellFolder(int kind) {
    std::string out;
    switch (kind) {
        case SF_DESKTOP: out = XdgUserDir("XDG_DESKTOP_DIR", "Desktop/"); break;
        case SF_STARTMENU:
        case SF_PROGRAMS: {
            const std::string data = XdgBase("XDG_DATA_HOME", ".local/share/");
            if (!data.empty()) out = data + "applications/";
            break;
        }
        case SF_STARTUP: {
            const std::string config = XdgBase("XDG_CONFIG_HOME", ".config/");
            if (!config.empty()) out = config + "autostart/";
            break;
        }
        case SF_PERSONAL: out = XdgUserDir("XDG_DOCUMENTS_DIR", "Documents/"); break;
        case SF_APPDATA: out = XdgBase("XDG_CONFIG_HOME", ".config/"); break;
        case SF_FONTS: {
            const std::string data = XdgBase("XDG_DATA_HOME", ".local/share/");
            if (!data.empty()) out = data + "fonts/";
            break;
        }
        case SF_CACHE: out = XdgBase("XDG_CACHE_HOME", ".cache/"); break;
        case SF_TEMPLATES: out = XdgUserDir("XDG_TEMPLATES_DIR", "Templates/"); break;
        case SF_LOCALAPPDATA: out = XdgBase("XDG_DATA_HOME", ".local/share/"); break;
        case SF_WINDOWS: out = "/"; break;
        case SF_SYSTEM: out = "/usr/bin/"; break;
        case SF_TEMP: {
            std::error_code ec;
            out = fs::temp_directory_path(ec).string();
            if (ec) out = "/tmp";
            break;
        }
        case SF_SYSTEMDRIVE: out = "/"; break;
        case SF_PROGRAMFILES: out = "/opt/"; break;
        case SF_COMMONFILES: out = "/usr/share/"; break;
        default: break;  // SendTo, Recent, Favorites, Cookies, History, NetHood, PrintHood: none here
    }
    // A kind with no case leaves out empty, and it stays empty; SF_TEMP gets its slash here
    // because the library path may lack one.
    return IncludeTrailingSlash(out);
}

std::string GetExePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc/self/exe, the current folder "./" is returned.
    if (ec || exe.empty()) return "./";
    return IncludeTrailingSlash(exe.parent_path().string());
}

std::string GetPersonalPath() {
    const std::string p = GetShellFolder(SF_PERSONAL);
    return p.empty() ? GetExePath() : p;
}

std::string GetTempFolder() {
    const std::string local = GetShellFolder(SF_LOCALAPPDATA);
    if (local.empty()) return GetExePath();
    const std::string folder = local + "Temp/";
    // A failure to create the folder is not reported, and the path is returned anyway.
    MakeFolder(folder, 0700);
    return folder;
}

std::string GetConfigPath() {
    const std::string local = GetShellFolder(SF_LOCALAPPDATA);
    if (local.empty()) return GetExePath();
    const std::string folder = local + "Zt/";
    // As in GetTempFolder, the path is returned even when the folder could not be created.
    MakeFolder(folder, 0700);
    return folder;
}

namespace {
// Guards gServerInstallPath. Empty means not found yet, so a failed search runs again on each
// call.
std::mutex gServerPathLock;
std::string gServerInstallPath;
}  // namespace

std::string PickerStart(std::string_view current, std::string_view workRoot) {
    auto exists = [](std::string_view p, bool folderOnly) {
        struct stat st {};
        // Rejects relative and empty paths, and any path with an embedded NUL, which c_str would
        // cut short.
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string_view::npos) return false;
        return ::stat(std::string(p).c_str(), &st) == 0 && (!folderOnly || S_ISDIR(st.st_mode));
    };
    // current may name a file, while workRoot must be a folder.
    if (exists(current, false)) return std::string(current);
    if (exists(workRoot, true)) return std::string(workRoot);
    // Empty when no home folder can be found.
    return HomeFolder();
}

std::string PickerSavePath(std::string_view proposed, std::string_view workRoot) {
    const std::string name = ExtractFileName(proposed);
    // folder keeps its trailing separator: "/tmp/a.txt" gives name "a.txt" and folder "/tmp/".
    const std::string folder = std::string(proposed.substr(0, proposed.size() - name.size()));
    // PickerStart returns folder unchanged when it is an existing absolute path. A proposal ending
    // in a separator has no name and takes the second branch.
    if (!name.empty() && !folder.empty() && PickerStart(folder, "") == folder) return std::string(proposed);
    // The slash is added because a workRoot given without one comes back as it is.
    return IncludeTrailingSlash(PickerStart("", workRoot)) + name;
}

std::string GetServerInstallPath() {
    std::lock_guard<std::mutex> lock(gServerPathLock);
    if (!gServerInstallPath.empty()) return gServerInstallPath;
    static const char* const kPrograms[] = {"QarnInetsrv.exe", "Radir.exe", "vavOva.exe"};
    std::string folder = GetExePath();
    // Each step moves one level up. ExtractParentPath of "/" is empty, which ends the walk, and
    // the depth cap bounds it otherwise.
    for (int depth = 0; depth < 256 && !folder.empty(); ++depth) {
        for (const char* name : kPrograms) {
            std::error_code ec;
            // The deepest folder that holds any of the programs wins.
            if (fs::is_regular_file(folder + name, ec)) {
                gServerInstallPath = folder;
                return folder;
            }
        }
        folder = ExtractParentPath(folder);
    }
    return {};
}

std::string GetServerRootPath() {
    const std::string install = GetServerInstallPath();
    if (install.size() < 2) return {};
    // Starting before the trailing slash skips it, so "/opt/srv/" gives "/opt/".
    const size_t p = install.find_last_of('/', install.size() - 2);
    return p == std::string::npos ? std::string() : install.substr(0, p + 1);
}

std::string ExtractParentPath(std::string_view path) {
    if (path.size() < 2) return {};
    // i starts at size - 2, so a trailing separator is skipped: "a/b/" gives "a/" and "C:\x" gives
    // "C:\".
    for (size_t i = path.size() - 1; i-- > 0;) {
        const char c = path[i];
        if (c == '/' || c == ':' || c == '\\') return std::string(path.substr(0, i + 1));
    }
    return {};
}

bool EnsureDirectory(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    const size_t slash = p.rfind('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string folder = p;
    // A last component with a dot is taken for a file name, even a folder name like "v1.2";
    // "/a/b.txt" creates "/a/".
    if (last.find('.') != std::string::npos) {
        folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    }
    // A bare file name such as "b.txt" has no folder, so it returns false.
    if (folder.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

std::string ExtractFileName(std::string_view fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

std::string ExtractFileExtNoDot(std::string_view fileName) {
    const std::string name = ExtractFileName(fileName);
    const size_t dot = name.rfind('.');
    // Only the last dot counts: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and no dot gives
    // empty.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string ExtractBaseName(std::string_view fileName) {
    const std::string name = ExtractFileName(fileName);
    const size_t dot = name.rfind('.');
    // ".bashrc" gives empty text, and a name without a dot comes back whole.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    // Rejects "C:x" and "C:\x" forms as well.
    if (path.size() >= 2 && path[1] == ':') return false;  // drive-qualified
    size_t start = 0;
    // The <= bound also visits the part after a final separator. Empty parts, as in "a//b" or
    // "a/", are allowed.
    while (start <= path.size()) {
        size_t p = path.find_first_of("/\\", start);
        if (p == std::string_view::npos) p = path.size();
        const std::string_view part = path.substr(start, p - start);
        if (part == "." || part == "..") return false;
        // After the last part p equals size, so start passes size and the loop ends.
        start = p + 1;
    }
    return true;
}

std::string SafeJoinPath(std::string_view base, std::string_view relative) {
    if (!IsSafeRelativePath(relative)) return {};
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    // An empty base gives the relative path alone, because no slash is added to empty text.
    return IncludeTrailingSlash(base) + rel;
}

}  // namespace zt
