/*
 * Answers questions about the running program and its system: a version text built from numbers
 * fixed at build time, last-write times set through futimens, and a display name for the locale.
 * No function keeps state between calls.
 */
#include "common/sysinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common/unicode.h"

#ifndef ZT_VERSION_MAJOR
// Builds that do not define the version numbers report 0 for each.
#define ZT_VERSION_MAJOR 0
#endif
#ifndef ZT_VERSION_MINOR
#define ZT_VERSION_MINOR 0
#endif
#ifndef ZT_VERSION_PATCH
#define ZT_VERSION_PATCH 0
#endif

namespace zt {

namespace fs = std::filesystem;

namespace {

bool IsRunningProgram(const std::string& fileName) {
    if (fileName.empty()) return true;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    // equivalent compares the files themselves, so another path or link to the same program
    // counts. Any error, such as a missing file, counts as not the running program.
    return fs::equivalent(fileName, self, ec) && !ec;
}

}  // namespace

std::string GetFileVersionText(const std::string& fileName, std::string_view format) {
    if (!IsRunningProgram(fileName)) return {};
    const int numbers[4] = {ZT_VERSION_MAJOR, ZT_VERSION_MINOR, ZT_VERSION_PATCH, 0};
    std::string out;
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            // The fourth number is always 0, and any "%d" past the fourth also gives "0"; "%d.%d"
            // yields "major.minor".
            out += next < 4 ? std::to_string(numbers[next++]) : std::string("0");
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool SetFileModifyTime(const std::string& fileName, TDateTime localTime) {
    // Opening for reading and writing needs write permission, so a read-only file or a folder
    // gives false.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SetFileModifyTimeOfFd(fd, localTime);
    ::close(fd);
    return ok;
}

bool SetFileModifyTimeOfFd(int fd, TDateTime localTime) {
    const double seconds = DateTimeToUnixSeconds(localTime);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    const double whole = std::floor(seconds);
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>(std::llround((seconds - whole) * 1000.0)) * 1000000L;
    // Rounding to whole milliseconds can reach a full second: a fraction of 0.9996 gives 1000 ms,
    // which is held just below the next second.
    if (times[1].tv_nsec >= 1000000000L) times[1].tv_nsec = 999999999L;
    return ::futimens(fd, times) == 0;
}

std::string GetSystemLanguageName() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    // "zh_CN.UTF-8@euro" -> language "zh", territory "CN".
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string::npos) locale.resize(cut);
    std::string lang = AsciiLower(locale.substr(0, locale.find_first_of("_-")));
    std::string territory;
    const size_t sep = locale.find_first_of("_-");
    if (sep != std::string::npos) territory = AsciiUpper(locale.substr(sep + 1));

    struct Name {
        const char* lang;
        const char* territory;  // nullptr: any
        const char* name;
    };
    static const Name kNames[] = {
        {"zh", "CN", "中文(中华人民共和国)"},
        {"zh", "TW", "中文(台湾)"},
        {"zh", "HK", "中文(香港特别行政区)"},
        {"zh", "SG", "中文(新加坡)"},
        {"zh", nullptr, "中文"},
        {"en", "US", "English (United States)"},
        {"en", "GB", "English (United Kingdom)"},
        {"en", nullptr, "English"},
        {"de", nullptr, "Deutsch"},
        {"fr", nullptr, "Français"},
        {"ja", nullptr, "日本語"},
        {"ko", nullptr, "한국어"},
        {"ru", nullptr, "Русский"},
        {"es", nullptr, "Español"},
    };
    // The C and POSIX locales, and no locale at all, count as English.
    if (lang.empty() || lang == "c" || lang == "posix") return "English";
    for (const Name& n : kNames) {
        if (lang == n.lang && (n.territory == nullptr || territory == n.territory)) return n.name;
    }
    // Unknown: the locale's own name, bounded.
    std::string out = locale.substr(0, 50);
    return out;
}

}  // namespace zt
