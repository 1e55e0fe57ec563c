/*
 * Judges whether a file is being edited elsewhere from four signs, checked in order. They are a
 * descriptor open on it in another process of this user, a kernel lock on it, an editor lock file
 * beside it, or a window title naming it. BeginRound takes the process and lock snapshots and the
 * window titles once, and InUse answers each file from that snapshot. BeginRound must therefore
 * run before the InUse calls of every round. Window titles come from libxcb, loaded at run time
 * with dlopen, so the program runs without it.
 */
#include "preview/edit_in_use.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/folders.h"
#include "common/unicode.h"

namespace zt {

const char* InUseSignName(TInUseSign sign) {
    switch (sign) {
        case TInUseSign::None: return "none";
        case TInUseSign::OpenFile: return "open file";
        case TInUseSign::FileLock: return "file lock";
        case TInUseSign::LockFile: return "lock file";
        case TInUseSign::Window: return "window";
    }
    // Reached only for values outside the enum's listed cases.
    return "";
}

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whole words only: "a.txt" is found in "a.txt - Editor" but not in "data.txt2", since neither
// neighbour may be a letter or digit.
bool ContainsWord(const std::string& text, const std::string& word) {
    if (word.empty()) return false;
    // Every occurrence is tried, so a whole-word match after an embedded one is still found.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        size_t end = at + word.size();
        bool before = at == 0 || !IsWordChar(text[at - 1]);
        bool after = end == text.size() || !IsWordChar(text[end]);
        if (before && after) return true;
    }
    return false;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so a lock file that is a dangling symlink still counts.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Both ExtractFileName and ExtractBaseName of fileName are tried against the title, all in ASCII
// lower case, so case differences do not matter.
bool TitleShowsFile(const std::string& title, const std::string& fileName) {
    std::string t = AsciiLower(title);
    std::string name = AsciiLower(ExtractFileName(fileName));
    std::string base = AsciiLower(ExtractBaseName(fileName));
    return ContainsWord(t, name) || ContainsWord(t, base);
}

std::vector<std::string> EditorLockFiles(const std::string& path) {
    std::string dir = ExtractParentPath(path);
    std::string name = ExtractFileName(path);
    // For the name "report.docx" the candidates are ".~lock.report.docx#", "~$report.docx",
    // ".report.docx.swp" and ".#report.docx", each prefixed with dir as is; below adds
    // "~$port.docx".
    std::vector<std::string> out = {dir + ".~lock." + name + "#", dir + "~$" + name, dir + "." + name + ".swp",
                                    dir + ".#" + name};
    // Office shortens long names by their first two characters.
    if (name.size() > 2) out.push_back(dir + "~$" + name.substr(2));
    return out;
}

// ---- window titles through libxcb ----

struct TXcbWindowTitles::TImpl {
    // The dlopen handle; triedLoad makes Load call dlopen once per instance, so a missing library
    // is not retried.
    void* lib = nullptr;
    bool triedLoad = false;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    // Looked up once per connection in Connect; an atom of 0 makes Property return nothing.
    xcb_atom_t clientList = 0, netWmName = 0, utf8 = 0, netWmPid = 0;

    // Filled from the loaded library by Load and typed from the xcb declarations, so each call is
    // checked against the header.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) treeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) treeChildrenLength = nullptr;
    decltype(&xcb_get_window_attributes) getAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getAttributesReply = nullptr;

    ~TImpl() {
        // Disconnects before dlclose, because disconnect is code in that library.
        Drop();
        if (lib) ::dlclose(lib);
    }

    template <class F>
    bool Sym(F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(lib, name));
        return f != nullptr;
    }

    bool Load() {
        // Later calls return the first outcome.
        if (triedLoad) return lib != nullptr;
        triedLoad = true;
        lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool ok = Sym(connect, "xcb_connect") && Sym(hasError, "xcb_connection_has_error") &&
                  Sym(disconnect, "xcb_disconnect") && Sym(getSetup, "xcb_get_setup") &&
                  Sym(rootsIterator, "xcb_setup_roots_iterator") && Sym(internAtom, "xcb_intern_atom") &&
                  Sym(internAtomReply, "xcb_intern_atom_reply") && Sym(getProperty, "xcb_get_property") &&
                  Sym(getPropertyReply, "xcb_get_property_reply") && Sym(propertyValue, "xcb_get_property_value") &&
                  Sym(propertyValueLength, "xcb_get_property_value_length") && Sym(queryTree, "xcb_query_tree") &&
                  Sym(queryTreeReply, "xcb_query_tree_reply") && Sym(treeChildren, "xcb_query_tree_children") &&
                  Sym(treeChildrenLength, "xcb_query_tree_children_length") &&
                  Sym(getAttributes, "xcb_get_window_attributes") &&
                  Sym(getAttributesReply, "xcb_get_window_attributes_reply");
        // All symbols or none: a partly loaded library is closed, so any pointer used later is
        // non-null.
        if (!ok) {
            ::dlclose(lib);
            lib = nullptr;
        }
        return ok;
    }

    void Drop() {
        // conn is set only after Load succeeded, so disconnect is filled in.
        if (conn) disconnect(conn);
        conn = nullptr;
    }

    xcb_atom_t Atom(const char* name) {
        // only_if_exists is 0, so a missing atom is created; a failed reply gives 0.
        auto cookie = internAtom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* r = internAtomReply(conn, cookie, nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    bool Connect() {
        // A live connection is reused; one in error is dropped and rebuilt.
        if (conn && !hasError(conn)) return true;
        Drop();
        const char* display = std::getenv("DISPLAY");
        // The library is loaded only when DISPLAY is set and non-empty.
        if (!display || !*display || !Load()) return false;
        // A null display lets xcb read DISPLAY itself; the first screen's root is used.
        conn = connect(nullptr, nullptr);
        if (!conn || hasError(conn)) {
            Drop();
            return false;
        }
        xcb_screen_iterator_t it = rootsIterator(getSetup(conn));
        if (!it.rem) {
            Drop();
            return false;
        }
        root = it.data->root;
        clientList = Atom("_NET_CLIENT_LIST");
        netWmName = Atom("_NET_WM_NAME");
        utf8 = Atom("UTF8_STRING");
        netWmPid = Atom("_NET_WM_PID");
        return true;
    }

    // The property's bytes; empty when absent.
    std::string Property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t maxLongs = 1024) {
        if (!prop) return {};
        // Reads up to maxLongs 32-bit units from offset 0 without deleting the property; 1024
        // allows 4096 bytes of title.
        auto cookie = getProperty(conn, 0, w, prop, type, 0, maxLongs);
        xcb_get_property_reply_t* r = getPropertyReply(conn, cookie, nullptr);
        std::string out;
        if (r) {
            int len = propertyValueLength(r);  // in bytes
            if (len > 0) out.assign(static_cast<const char*>(propertyValue(r)), static_cast<size_t>(len));
            std::free(r);
        }
        return out;
    }

    std::vector<xcb_window_t> Children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* r = queryTreeReply(conn, queryTree(conn, w), nullptr);
        if (!r) return out;
        xcb_window_t* c = treeChildren(r);
        // The child ids are copied out so the reply can be freed at once.
        out.assign(c, c + treeChildrenLength(r));
        std::free(r);
        return out;
    }

    bool Viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* r = getAttributesReply(conn, getAttributes(conn, w), nullptr);
        // A failed reply counts as not viewable.
        bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return v;
    }

    std::vector<xcb_window_t> TopLevels() {
        std::vector<xcb_window_t> out;
        // Window ids are 32 bits each, so 65536 units allow that many windows.
        std::string list = Property(root, clientList, XCB_ATOM_WINDOW, 65536);
        if (!list.empty()) {
            // Any partial id left over by the division is dropped.
            out.resize(list.size() / sizeof(xcb_window_t));
            std::memcpy(out.data(), list.data(), out.size() * sizeof(xcb_window_t));
            return out;
        }
        // No window manager that lists its clients: the shown children of the root, and theirs (a
        // manager that frames its clients puts them one level down).
        for (xcb_window_t w : Children(root)) {
            if (!Viewable(w)) continue;
            out.push_back(w);
            for (xcb_window_t c : Children(w)) out.push_back(c);
        }
        return out;
    }

    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        if (!Connect()) return out;
        // A window is skipped as ours only when its _NET_WM_PID is exactly 4 bytes and equals our
        // pid.
        const uint32_t self = static_cast<uint32_t>(::getpid());
        for (xcb_window_t w : TopLevels()) {
            std::string pid = Property(w, netWmPid, XCB_ATOM_CARDINAL, 1);
            if (pid.size() == 4) {
                uint32_t p = 0;
                std::memcpy(&p, pid.data(), 4);
                if (p == self) continue;  // our own windows name the files they edit
            }
            std::string title = Property(w, netWmName, utf8);
            // WM_NAME is tried only when _NET_WM_NAME is missing or empty.
            if (title.empty()) {
                // WM_NAME is Latin-1.
                std::string latin = Property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
                for (unsigned char c : latin) {
                    if (c < 0x80) {
                        title += static_cast<char>(c);
                    } else {
                        // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
                        title += static_cast<char>(0xC0 | (c >> 6));
                        title += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            }
            if (!title.empty()) out.push_back(title);
        }
        // A connection that broke during the scan is dropped, so the next call reconnects.
        if (hasError(conn)) Drop();
        return out;
    }
};

// The TImpl neither loads the library nor connects until Titles is called.
TXcbWindowTitles::TXcbWindowTitles() : F(std::make_unique<TImpl>()) {}
TXcbWindowTitles::~TXcbWindowTitles() = default;
std::vector<std::string> TXcbWindowTitles::Titles() { return F->Titles(); }
// False before the first successful Titles call and after a broken connection is dropped.
bool TXcbWindowTitles::Connected() const { return F->conn != nullptr; }

// ---- the desktop probe ----

TDesktopInUseProbe::TDesktopInUseProbe(TWindowTitles* titles) {
    // With no source given, the probe creates and owns an xcb one; a given source is only borrowed
    // and must outlive the probe.
    if (!titles) {
        FOwnTitles = std::make_unique<TXcbWindowTitles>();
        titles = FOwnTitles.get();
    }
    FTitles = titles;
}

TDesktopInUseProbe::~TDesktopInUseProbe() = default;

void TDesktopInUseProbe::BeginRound() {
    // Each round replaces the last snapshot, so files opened or closed since then show only after
    // the next BeginRound.
    FOpen.clear();
    FLocked.clear();
    const pid_t self = ::getpid();
    const uid_t me = ::getuid();
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            // Only all-digit names are processes; our own process is skipped.
            if (!end || *end || pid <= 0 || pid == self) continue;
            std::string base = std::string("/proc/") + e->d_name;
            struct stat ps {};
            // Processes of other users are skipped, judged by the owner of /proc/<pid>.
            if (::stat(base.c_str(), &ps) != 0 || ps.st_uid != me) continue;
            std::string fdDir = base + "/fd/";
            DIR* fds = ::opendir(fdDir.c_str());
            // A process whose fd folder cannot be opened is skipped silently.
            if (!fds) continue;
            while (dirent* f = ::readdir(fds)) {
                if (f->d_name[0] == '.') continue;
                struct stat st {};
                // stat follows each fd link to its file; only regular files are recorded, by
                // device and inode, so sockets and pipes are left out.
                if (::stat((fdDir + f->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    FOpen.insert({st.st_dev, st.st_ino});
            }
            ::closedir(fds);
        }
        ::closedir(proc);
    }
    // "1: POSIX  ADVISORY  WRITE 1234 fe:00:10952753 0 EOF"; waiters carry "->".
    std::ifstream locks("/proc/locks");
    std::string line;
    // A missing /proc/locks yields no locks.
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            char tail = 0;
            // The first word that parses as hex:hex:decimal with nothing after it is the locked
            // file; the fourth conversion catches trailing text, so "1:", "ADVISORY" and "->" do
            // not match.
            if (std::sscanf(w.c_str(), "%x:%x:%llu%c", &maj, &min, &ino, &tail) == 3) {
                // makedev rebuilds the dev_t so it compares equal to stat's st_dev.
                FLocked.insert({makedev(maj, min), static_cast<ino_t>(ino)});
                break;
            }
        }
    }
    // Titles are read once per round, not once per file.
    FWindowTitles = FTitles ? FTitles->Titles() : std::vector<std::string>{};
}

TInUseSign TDesktopInUseProbe::InUse(const std::string& path, const std::string& fileName) {
    struct stat st {};
    // A file that cannot be stat'ed skips the descriptor and lock tests but can still match a lock
    // file or a window.
    if (::stat(path.c_str(), &st) == 0) {
        if (FOpen.count({st.st_dev, st.st_ino})) return TInUseSign::OpenFile;
        if (FLocked.count({st.st_dev, st.st_ino})) return TInUseSign::FileLock;
    }
    for (const std::string& lock : EditorLockFiles(path))
        if (Exists(lock)) return TInUseSign::LockFile;
    for (const std::string& title : FWindowTitles)
        if (TitleShowsFile(title, fileName.empty() ? path : fileName)) return TInUseSign::Window;
    return TInUseSign::None;
}

}  // namespace zt
