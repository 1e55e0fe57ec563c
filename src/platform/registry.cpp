/*
 * Keeps the registry as a map from upper-cased full key paths to keys, each with ordered
 * name/value pairs, parsed from and written back to a text file close to the .reg format. Reads
 * use the map as last loaded. Every mutation goes through Change, which takes an exclusive lock on
 * a side file, re-reads the file, applies the edit and rewrites the whole text. Full paths are
 * built by FullKey, so lookups and writes agree on separators and on the root prefix.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/folders.h"
#include "common/unicode.h"
#include "platform/xdg.h"

namespace zt::platform {

namespace {

// Reload reads at most this many bytes; anything beyond is dropped before parsing.
constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;

// Both separators split components and runs of them collapse, e.g. "/Software//Zt\" becomes
// "Software\Zt".
std::string NormaliseKey(const std::string& key) {
    // Backslash-separated, no empty components, no leading or trailing separators.
    std::string out;
    std::string part;
    auto flush = [&] {
        if (!part.empty()) {
            if (!out.empty()) out += '\\';
            out += part;
            part.clear();
        }
    };
    for (char c : key) {
        if (c == '\\' || c == '/') flush();
        else part += c;
    }
    flush();
    return out;
}

// Inverse of ReadQuoted: backslash, quote, LF and CR become two-character escapes so each value
// stays on one quoted line.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Reads a quoted string starting at pos (which holds '"'); pos ends after the closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        // A backslash takes the next character literally except n and r; a backslash as the last
        // character of the line is kept as is, and the missing closing quote then fails the read.
        if (c == '\\' && pos + 1 < line.size()) {
            char n = line[++pos];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    // Reaching the end of the line without a closing quote makes the caller skip the line.
    return false;
}

// Serialises Change across processes with an exclusive, blocking flock on path + ".lock", held
// until the destructor closes the descriptor; when the open fails the object holds no lock.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// A path without '/' gives an empty parent, so Change creates no folder for it.
std::string ParentOf(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

const char* RegRootName(RegRoot root) {
    switch (root) {
        case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
        case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
        case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    }
    // Reached only for a value outside the enumerators.
    return "HKEY_CLASSES_ROOT";
}

std::string Registry::DefaultFile() { return GetConfigPath() + "registry.reg"; }

// The file is loaded at once, so a fresh object already reflects its content.
Registry::Registry(std::string filePath) : FPath(std::move(filePath)) { Reload(); }

std::string Registry::FullKey(RegRoot root, const std::string& key) {
    std::string k = NormaliseKey(key);
    // An empty or all-separator key names the root itself; e.g. (CurrentUser, "Software/Zt") gives
    // "HKEY_CURRENT_USER\Software\Zt".
    return k.empty() ? std::string(RegRootName(root)) : std::string(RegRootName(root)) + "\\" + k;
}

void Registry::Reload() {
    // Clearing first means a missing or unreadable file leaves an empty registry rather than stale
    // content.
    FKeys.clear();
    std::ifstream in(FPath, std::ios::binary);
    if (!in) return;
    std::string text;
    text.resize(kMaxFileBytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so a shorter file shrinks the buffer to its own
    // size.
    text.resize(static_cast<size_t>(in.gcount()));
    ParseText(text);
}

void Registry::ParseText(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    Key* cur = nullptr;
    while (std::getline(lines, line)) {
        // Accepts CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        // A section header names one key; its parent levels become keys only if they appear as
        // headers too.
        if (line.front() == '[' && line.back() == ']') {
            std::string path = NormaliseKey(line.substr(1, line.size() - 2));
            // An empty header path makes the following value lines be dropped until the next valid
            // header.
            if (path.empty()) {
                cur = nullptr;
                continue;
            }
            // Headers differing only in case land on the same map entry, which keeps the first
            // spelling.
            Key& k = FKeys[AsciiUpper(path)];
            if (k.Path.empty()) k.Path = path;
            cur = &k;
            continue;
        }
        // Value lines before any header, such as the "ZtClient Registry 1" line ToText writes, are
        // skipped here.
        if (!cur) continue;
        std::string name;
        size_t pos = 0;
        // '@' stands for the default value, whose name stays empty; any other name must be quoted.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ReadQuoted(line, pos, name)) {
            continue;
        }
        // The '=' must follow the name directly, with no spaces; text after the value's closing
        // quote is ignored.
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        std::string value;
        if (!ReadQuoted(line, pos, value)) continue;
        // A repeated name in the file overwrites the earlier value but keeps its position.
        bool replaced = false;
        for (auto& v : cur->Values) {
            if (AsciiUpper(v.first) == AsciiUpper(name)) {
                v.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) cur->Values.emplace_back(name, value);
    }
}

std::string Registry::ToText() const {
    std::string out = "ZtClient Registry 1\n";
    // The map orders keys by upper-cased path, so a parent precedes its sub-keys; keys without
    // values are still written as bare headers so they survive a reload.
    for (const auto& [upper, key] : FKeys) {
        out += "\n[" + key.Path + "]\n";
        for (const auto& [name, value] : key.Values) {
            // An empty name is written as '@', matching the default-value rule of ParseText.
            if (name.empty()) {
                out += '@';
            } else {
                out += '"';
                out += Escape(name);
                out += '"';
            }
            out += "=\"";
            out += Escape(value);
            out += "\"\n";
        }
    }
    return out;
}

template <class F>
bool Registry::Change(F&& f) {
    std::string parent = ParentOf(FPath);
    if (!parent.empty() && !MakeFolders(parent, 0700)) return false;
    FileLock lock(FPath);
    // Re-reading under the lock brings in what other processes wrote since the last load, so the
    // edit applies to current content and their changes are kept.
    Reload();
    f();
    bool ok = WriteFileReplacing(FPath, ToText(), 0600);
    // After a failed write the in-memory edit is discarded by reloading what the file still holds.
    if (!ok) Reload();
    return ok;
}

bool Registry::KeyExists(RegRoot root, const std::string& key) const {
    // A key exists only as a map entry: a header in the file, or a level created by EnsureKeyPath.
    return FKeys.count(AsciiUpper(FullKey(root, key))) > 0;
}

std::optional<std::string> Registry::ReadString(RegRoot root, const std::string& key, const std::string& name) const {
    auto it = FKeys.find(AsciiUpper(FullKey(root, key)));
    if (it == FKeys.end()) return std::nullopt;
    for (const auto& [n, v] : it->second.Values)
        if (AsciiUpper(n) == AsciiUpper(name)) return v;
    return std::nullopt;
}

std::vector<std::string> Registry::ValueNames(RegRoot root, const std::string& key) const {
    std::vector<std::string> out;
    // An unknown key yields an empty list; names come in stored order with their original
    // spelling.
    auto it = FKeys.find(AsciiUpper(FullKey(root, key)));
    if (it != FKeys.end())
        for (const auto& v : it->second.Values) out.push_back(v.first);
    return out;
}

Registry::Key& Registry::EnsureKeyPath(const std::string& full) {
    // Every level is a key of its own, as on the real registry.
    std::string path;
    std::string part;
    // Runs to i == size so the last component is flushed; full comes from FullKey and has no empty
    // components. E.g. "HKEY_CURRENT_USER\Software\Zt" creates entries for "HKEY_CURRENT_USER",
    // "HKEY_CURRENT_USER\SOFTWARE" and "HKEY_CURRENT_USER\SOFTWARE\ZT".
    for (size_t i = 0; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '\\') {
            if (!path.empty()) path += '\\';
            path += part;
            part.clear();
            Key& k = FKeys[AsciiUpper(path)];
            // Existing keys keep their first spelling.
            if (k.Path.empty()) k.Path = path;
        } else {
            part += full[i];
        }
    }
    // The last path built is full itself, already inserted by the loop.
    return FKeys[AsciiUpper(path)];
}

bool Registry::CreateKey(RegRoot root, const std::string& key) {
    std::string full = FullKey(root, key);
    // The lambda runs inside Change, before full goes out of scope.
    return Change([&] { EnsureKeyPath(full); });
}

bool Registry::WriteString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    std::string full = FullKey(root, key);
    return Change([&] {
        Key& k = EnsureKeyPath(full);
        for (auto& v : k.Values) {
            // A case-insensitive match replaces the value but keeps the stored spelling of the
            // name.
            if (AsciiUpper(v.first) == AsciiUpper(name)) {
                v.second = value;
                return;
            }
        }
        k.Values.emplace_back(name, value);
    });
}

bool Registry::DeleteValue(RegRoot root, const std::string& key, const std::string& name) {
    // Upper-cased outside the lambda because map keys are stored upper-cased.
    std::string upper = AsciiUpper(FullKey(root, key));
    return Change([&] {
        auto it = FKeys.find(upper);
        // A missing key or value changes nothing, yet Change still rewrites the file.
        if (it == FKeys.end()) return;
        auto& vals = it->second.Values;
        for (auto v = vals.begin(); v != vals.end(); ++v) {
            if (AsciiUpper(v->first) == AsciiUpper(name)) {
                vals.erase(v);
                return;
            }
        }
    });
}

bool Registry::DeleteKey(RegRoot root, const std::string& key) {
    std::string upper = AsciiUpper(FullKey(root, key));
    return Change([&] {
        for (auto it = FKeys.begin(); it != FKeys.end();) {
            // Matching upper + "\" rather than a bare prefix keeps a sibling such as "A\BC" when
            // "A\B" is deleted; parent keys are left in place.
            if (it->first == upper || it->first.rfind(upper + "\\", 0) == 0) it = FKeys.erase(it);
            else ++it;
        }
    });
}

}  // namespace zt::platform
