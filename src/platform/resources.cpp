/*
 * Keeps a process-wide, mutex-guarded table of embedded byte blocks keyed by upper-cased type and
 * name, filled by registrations and queried by FindResource. UnpackZipResource writes a found
 * resource to a temporary archive, opens it with libzip and extracts each entry with an acceptable
 * relative name into the folder, never replacing an existing path. ExtractOpenSslLibraries builds
 * on it for one fixed resource.
 */
#include "platform/resources.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "common/unicode.h"
#include "platform/xdg.h"

namespace zt::platform {

namespace {

struct Store {
    std::mutex Lock;
    std::map<std::string, TResource> Items;
};

// A function-local static, so registrars at namespace scope in other translation units find the
// store constructed before first use.
Store& Resources() {
    static Store s;
    return s;
}

// E.g. ("idr_x", "zip") gives "ZIP/IDR_X".
std::string Key(std::string_view name, std::string_view type) { return AsciiUpper(type) + "/" + AsciiUpper(name); }

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat makes a symbolic link count as existing even when its target is missing.
    return lstat(path.c_str(), &st) == 0;
}

// A relative entry name with no "." or ".." components and no empty ones (a trailing "/" marks a
// folder entry).
bool SafeEntryName(const std::string& name) {
    // Absolute names and any backslash are refused; the loop rejects ".", ".." and empty
    // components, so "a//b" fails while the trailing "/" of "a/b/" ends the loop without an empty
    // part.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool ExtractEntry(zip_t* za, zip_uint64_t index, const std::string& target) {
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return false;
    // Writing to a ".part" file and renaming keeps a half-written target from appearing under the
    // final name.
    std::string tmp = target + ".part";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    bool ok = out != nullptr;
    char buf[65536];
    while (ok) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) ok = false;
        // A negative read count is a failure; zero is the end of the entry.
        if (n <= 0) break;
        ok = std::fwrite(buf, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    }
    zip_fclose(zf);
    if (out && std::fclose(out) != 0) ok = false;
    // The rename happens only if the target is still absent, so a file that appeared meanwhile is
    // kept; any leftover part file is then removed.
    if (ok && !Exists(target)) ok = std::rename(tmp.c_str(), target.c_str()) == 0;
    if (Exists(tmp)) unlink(tmp.c_str());
    return ok;
}

}  // namespace

bool RegisterResource(std::string_view name, std::string_view type, const unsigned char* data, size_t size) {
    Store& s = Resources();
    std::lock_guard<std::mutex> g(s.Lock);
    // A second registration under the same key replaces the first; the result is always true.
    s.Items[Key(name, type)] = TResource{data, size};
    return true;
}

TResource FindResource(std::string_view name, std::string_view type) {
    Store& s = Resources();
    std::lock_guard<std::mutex> g(s.Lock);
    auto it = s.Items.find(Key(name, type));
    return it == s.Items.end() ? TResource{} : it->second;
}

int UnpackZipResource(std::string_view name, std::string_view type, const std::string& folder) {
    TResource res = FindResource(name, type);
    if (!res.Data) return -1;
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string archive = dir + "tmpfilesnx.zip";
    // A failed write of the temporary archive also returns -1.
    if (!WriteFileReplacing(archive, std::string(reinterpret_cast<const char*>(res.Data), res.Size))) return -1;
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) {
        unlink(archive.c_str());
        return -1;
    }
    int extracted = 0;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!raw) continue;
        std::string entry = raw;
        if (!SafeEntryName(entry)) continue;
        bool isFolder = entry.back() == '/';
        std::string target = dir + entry;
        if (isFolder) {
            // Folder entries only create the folder; a failure there is neither counted nor
            // reported.
            MakeFolders(target.substr(0, target.size() - 1));
            continue;
        }
        // Existing targets are skipped before any folder is made, so a rerun extracts only files
        // still missing.
        if (Exists(target)) continue;
        size_t slash = target.rfind('/');
        if (slash != std::string::npos && !MakeFolders(target.substr(0, slash))) continue;
        if (ExtractEntry(za, static_cast<zip_uint64_t>(i), target)) ++extracted;
    }
    // zip_discard closes the read-only archive without writing anything back.
    zip_discard(za);
    unlink(archive.c_str());
    return extracted;
}

void ExtractOpenSslLibraries(const std::string& programFolder) {
    if (!FindResource("IDR_S_SSL_001", "ZIP").Data) return;
    std::string dir = programFolder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // Unpacks only when ssleay32.dll is absent from the folder; archive files that already exist
    // are kept in any case.
    if (!Exists(dir + "ssleay32.dll")) UnpackZipResource("IDR_S_SSL_001", "ZIP", programFolder);
}

}  // namespace zt::platform
