/*
 * Resolves the current user's folders from the XDG environment variables. Only absolute values
 * count, and trailing slashes are trimmed; anything else falls back to paths under HomeFolder.
 * RuntimeFolder also insists on a directory owned by this uid that group and others cannot write.
 * When the variable fails that test, it creates a per-uid folder under /tmp instead. MakeFolders
 * and WriteFileReplacing are the writing side.
 */
#include "platform/xdg.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <exception>

#include "common/strutil.h"
#include "common/textfile.h"

namespace zt::platform {

namespace {

std::string StripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return {};
    return StripSlash(v);
}

bool OwnedPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    // lstat does not follow links, so a symlink to a folder fails S_ISDIR; 0022 are the group and
    // other write bits.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0022) == 0;
}

}  // namespace

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return StripSlash(pw->pw_dir);
    return "/tmp";
}

std::string XdgDataHome() {
    std::string v = AbsoluteEnv("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() + "/.local/share" : v;
}

std::string XdgConfigHome() {
    std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
    return v.empty() ? HomeFolder() + "/.config" : v;
}

std::vector<std::string> XdgDataDirs() {
    std::vector<std::string> dirs;
    const char* v = std::getenv("XDG_DATA_DIRS");
    for (const std::string& dir : SplitByString(v ? v : "", ":"))
        if (!dir.empty() && dir[0] == '/') dirs.push_back(StripSlash(dir));
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

std::string RuntimeFolder() {
    std::string v = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!v.empty() && OwnedPrivateFolder(v)) return v;
    std::string tmp = "/tmp/ztclient-" + std::to_string(getuid());
    // EEXIST lets a folder from an earlier run through; the ownership test below then decides
    // whether it may be used.
    if (mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return OwnedPrivateFolder(tmp) ? tmp : std::string();
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips the leading slash, so "/a/b" yields "/a" and then "/a/b"; a
        // bare "/" prefix is never passed to mkdir.
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && cur != "/") {
            if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next;
    }
    struct stat st {};
    // EEXIST also comes back when a non-folder holds the name, so the result is checked here.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileReplacing(const std::string& path, const std::string& data, unsigned mode) {
    try {
        WriteFileAtomic(path, data, static_cast<mode_t>(mode));
        // A file that existed keeps its mode through the rename; give it the one asked for.
        return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zt::platform
