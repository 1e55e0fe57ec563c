/*
 * Decides whether a local file may be handed to the desktop. MayOpen turns the target into a local
 * path. RunnableFileType reads up to kSniffBytes of it, and RunnableType checks the name's
 * extension against kRunnableExts, then sniffs the bytes against kRunnableMimes. A non-empty type
 * becomes the refusal text.
 */
#include "platform/open_guard.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "common/language.h"
#include "common/unicode.h"

namespace zt::platform {

namespace {

// Bounds both the bytes read from disk and the count given to GIO.
constexpr size_t kSniffBytes = 4096;

// Extensions that desktops (or Wine, Java and package tools behind them) run or install.
const char* const kRunnableExts[] = {
    "desktop", "sh",         "bash",        "zsh",      "csh",  "ksh",  "fish",        "command",  "py",  "pyw", "pl",
    "rb",      "php",        "lua",         "tcl",      "jar",  "jnlp", "exe",         "com",      "scr", "pif", "msi",
    "msp",     "bat",        "cmd",         "ps1",      "psm1", "vbs",  "vbe",         "js",       "jse", "wsf", "wsh",
    "hta",     "lnk",        "reg",         "cpl",      "msc",  "inf",  "application", "appimage", "deb", "rpm", "run",
    "snap",    "flatpakref", "flatpakrepo", "kdesktop", "elf",  "so",   "ko",          "apk",      "dll",
};

// Sniffed types that desktops run; a type that GIO counts as a kind of one of them is refused too.
const char* const kRunnableMimes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-core",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-dosexec",
    "application/x-ms-ne-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-msdos-program",
    "application/java-archive",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/x-perl",
    "text/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "text/x-tcl",
    "application/x-csh",
    "application/x-powershell",
    "application/x-executable-script",
};

// Only the part after the last '/' is searched: "/a/b.d/run" gives "", "/tmp/X.Tar.SH" gives "sh",
// and "x." gives "", which leaves the decision to sniffing.
std::string LowerExt(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) return {};
    return AsciiLower(base.substr(dot + 1));
}

std::string SniffedRunnable(const std::string& head) {
    if (head.empty()) return {};
    const size_t n = head.size() < kSniffBytes ? head.size() : kSniffBytes;
    gboolean uncertain = FALSE;
    // Without the name: the bytes decide, whatever the file is called.
    char* type = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), n, &uncertain);
    std::string found;
    if (type) {
        for (const char* m : kRunnableMimes) {
            // g_content_type_is_a also catches types that GIO registers as subtypes of a listed
            // one.
            if (g_content_type_equals(type, m) || g_content_type_is_a(type, m)) {
                found = type;
                break;
            }
        }
        g_free(type);
    }
    // This is the fallback when GIO's guess is not listed. compare(0, 4, ...) on a head shorter
    // than four bytes is unequal, so short files do not match.
    if (found.empty() && head.compare(0, 4,
                                      "\x7f"
                                      "ELF") == 0)
        found = "application/x-executable";
    return found;
}

// The local file a target names: a path as it is, the path of a "file:" URL, "" for other URLs.
std::string LocalPathOf(const std::string& pathOrUrl) {
    const size_t colon = pathOrUrl.find(':');
    const bool hasScheme = colon != std::string::npos && colon > 0 && pathOrUrl.find('/') > colon &&
                           std::isalpha(static_cast<unsigned char>(pathOrUrl[0]));
    if (!hasScheme) return pathOrUrl;
    if (AsciiLower(pathOrUrl.substr(0, 5)) == "file:") {
        GFile* f = g_file_new_for_uri(pathOrUrl.c_str());
        // A "file:" URL for which GIO gives no local path yields "".
        char* p = g_file_get_path(f);
        std::string out = p ? p : "";
        g_free(p);
        g_object_unref(f);
        return out;
    }
    return {};
}

}  // namespace

// The extension decides first: "notes.SH" gives ".sh" without looking at the bytes. Otherwise the
// bytes alone decide.
std::string RunnableType(const std::string& name, const std::string& head) {
    const std::string ext = LowerExt(name);
    if (!ext.empty())
        for (const char* e : kRunnableExts)
            if (ext == e) return "." + ext;
    return SniffedRunnable(head);
}

std::string RunnableFileType(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so the target's type is checked. A failed stat returns ""
    // before the name is looked at.
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    std::string head;
    // Only a regular file's bytes are read (a pipe or device could block or never end).
    const int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd >= 0) {
        head.resize(kSniffBytes);
        size_t got = 0;
        // Short reads repeat until 4096 bytes, end of file or an error. After an error the bytes
        // already read are kept.
        while (got < head.size()) {
            const ssize_t r = ::read(fd, head.data() + got, head.size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        head.resize(got);
        ::close(fd);
    }
    return RunnableType(path, head);
}

std::string OpenRefusalText(const std::string& type, int language) {
    if (language == HSL_CN) return "出于安全考虑，文件未打开：“" + type + "”类型的文件会在本机上运行程序。";
    return "For safety the file was not opened: files of type \"" + type + "\" run programs on this computer.";
}

// refusal is written only when the result is false; on true the caller's string is left as it was.
bool MayOpen(const std::string& pathOrUrl, int language, std::string& refusal) {
    const std::string path = LocalPathOf(pathOrUrl);
    if (path.empty()) return true;
    const std::string type = RunnableFileType(path);
    if (type.empty()) return true;
    refusal = OpenRefusalText(type, language);
    return false;
}

}  // namespace zt::platform
