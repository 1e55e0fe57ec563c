/*
 * Path and file helpers for version control. They join and clean names that come from server
 * replies or web pages, wrap POSIX stat, utimensat and chmod for local files, map a server folder
 * to a configured working folder, and pick the highest numbered copy of a file. Paths are byte
 * strings with "/" as the separator, and "\" is also accepted in names that come from outside.
 */
#include "vc/vc_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "common/inifile.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

namespace {

std::string Slashed(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

std::string SafeJoin(const std::string& folder, std::string_view relative) {
    // Example: folder "/w" with relative "a\b/" gives "/w/a/b/", and "./x" gives "/w/x". ".",
    // "a/../b", "/x" and "C:x" all give "". A trailing separator on relative is kept.
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return {};
    if (relative.size() >= 2 && relative[1] == ':') return {};  // a drive letter
    std::string out = folder;
    if (!out.empty() && out.back() != '/') out += '/';
    const auto parts = Components(relative);
    bool any = false;
    for (const auto& p : parts) {
        if (p == "..") return {};
        if (p == ".") continue;
        if (any) out += '/';
        out += p;
        any = true;
    }
    if (!any) return {};
    const char last = relative.back();
    if (last == '/' || last == '\\') out += '/';
    return out;
}

std::string SafeLocalName(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    // Only the last component is kept, so "dir\..\f.txt" becomes "f.txt". The 255-byte limit is
    // checked after trimming.
    std::string n = TrimControl(std::string(slash == std::string_view::npos ? name : name.substr(slash + 1)));
    if (n.empty() || n.size() > 255) return {};
    bool onlyDots = true;
    for (char c : n) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
        if (c != '.' && c != ' ') onlyDots = false;
    }
    // Names made only of dots and spaces, such as "..." or ". .", give "".
    return onlyDots ? std::string() : n;
}

bool LocalFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LocalFolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LocalFileModifyTime(const std::string& path, TDateTime& out) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    // The nanoseconds become a fractional second, so sub-second precision survives the conversion.
    const double secs = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    out = UnixToDateTime(secs);
    return true;
}

bool SetLocalFileModifyTime(const std::string& path, TDateTime t) {
    const double secs = DateTimeToUnixSeconds(t);
    timespec ts[2];
    ts[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged, so only the modify time is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(std::floor(secs));
    ts[1].tv_nsec = static_cast<long>((secs - std::floor(secs)) * 1e9);
    // Rounding the fraction in floating point can reach a full second. The clamp keeps tv_nsec
    // within 0..999999999.
    if (ts[1].tv_nsec >= 1000000000L) ts[1].tv_nsec = 999999999L;
    return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

void ClearReadOnly(const std::string& path) {
    struct stat st {};
    // Adds only the owner write bit and keeps the other mode bits. A failed stat or chmod is
    // ignored.
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
}

void DeleteLocalFile(const std::string& path) {
    if (LocalFileExists(path)) ::unlink(path.c_str());
}

std::string ServerPathAsLocal(const std::string& pathReply) {
    std::string out;
    // Example: "A\B\..\C" gives "A/B/C", because ".." is dropped, not resolved.
    for (const auto& n : Components(GetTagValue(pathReply, "PathStr"))) {
        const std::string t = TrimControl(n);
        if (t.empty() || t == "." || t == "..") continue;
        if (!out.empty()) out += '/';
        out += t;
    }
    return out;
}

std::string MapWorkFolder(const std::string& pathReply, const TIniFile& workpaths, int* nameCount, bool isDocument) {
    const std::string pathStr = Slashed(GetTagValue(pathReply, "PathStr"));
    const std::string idStr = Slashed(GetTagValue(pathReply, "PathIdStr"));
    std::vector<std::string> names;
    for (const auto& n : SplitText(pathStr, '/')) names.push_back(n);
    // Set before the empty check, so the count is reported even when nothing is mapped.
    if (nameCount) *nameCount = static_cast<int>(names.size());
    if (pathStr.empty() || idStr.empty()) return {};
    const std::vector<int64_t> ids = SplitInt64(idStr, '/');
    // The owner's name comes first, then one name per folder id.
    if (isDocument && names.size() > ids.size() + 1) names.resize(ids.size() + 1);
    // The deepest id comes first. names[0] is the owner and names[i + 1] is the folder of ids[i],
    // so the names after that folder start at i + 2. Example: with PathStr "O/A/B/C", PathIdStr
    // "5/7/9" and only id 7 mapped to "/w", id 9 is skipped and the result is "/w/C/".
    for (size_t i = ids.size(); i-- > 0;) {
        std::string work = workpaths.ReadString(std::to_string(ids[i]), "WorkPath");
        if (work.empty()) continue;
        if (work.back() != '/') work += '/';
        for (size_t j = i + 2; j < names.size(); ++j) {
            if (names[j] == "." || names[j] == "..") continue;  // never climb out of the mapping
            work += names[j] + "/";
        }
        return work;
    }
    return {};
}

std::string ResolveNumberedVersion(const std::string& path) {
    std::string ext;
    const size_t dot = path.find_last_of("./");
    if (dot != std::string::npos && path[dot] == '.') ext = path.substr(dot + 1);
    // Example: for "d/x.ASM" with entries "x.ASM.3" and "x.ASM.12" in d, the result is
    // "d/x.ASM.12". With no such entries it is "d/x.ASM.0".
    if (AsciiLower(ext) != "asm") return path;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    int64_t best = 0;
    if (DIR* d = ::opendir(folder.empty() ? "/" : folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0) continue;
            const std::string full = (folder.empty() ? "" : folder) + "/" + name;
            // Matching sub-folders are skipped. Only the first eight characters after the last dot
            // are read, and a tail that is not a number counts as 0.
            if (LocalFolderExists(full)) continue;
            const std::string tail = name.substr(name.find_last_of('.') + 1).substr(0, 8);
            const int64_t n = StrToInt64Def(tail, 0);
            if (n > best) best = n;
        }
        ::closedir(d);
    }
    return path + "." + std::to_string(best);
}

}  // namespace zt
