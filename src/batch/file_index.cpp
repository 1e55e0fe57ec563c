#include "batch/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "batch/batch_transport.h"
#include "common/hashes.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace fs = std::filesystem;

namespace {

constexpr int kField = 22;
constexpr uint32_t kStarCode = 42;

// Appends the ASCII text left-aligned in a field of width characters (cut when longer), as UTF-16LE.
void PutField(std::string& out, const std::string& text, int width) {
    int n = 0;
    for (char c : text) {
        if (n == width) break;
        out.push_back(c);
        out.push_back('\0');
        ++n;
    }
    for (; n < width; ++n) {
        out.push_back(' ');
        out.push_back('\0');
    }
}

void PutCrLf(std::string& out) { out.append("\r\0\n\0", 4); }

void WriteAll(int fd, const std::string& bytes) {
    if (fd < 0) return;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // errors writing a journal line are ignored
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// A 64-bit decimal number in UTF-16LE units, trimmed of blanks and control characters.
bool ParseUnits(const uint16_t* p, size_t n, int64_t& out) {
    size_t b = 0, e = n;
    while (b < e && p[b] <= 32) ++b;
    while (e > b && p[e - 1] <= 32) --e;
    if (b == e) return false;
    bool neg = false;
    if (p[b] == '-' || p[b] == '+') {
        neg = p[b] == '-';
        ++b;
    }
    if (b == e) return false;
    uint64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        uint64_t d = p[i] - '0';
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return false;
    if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

std::string UnitsToUtf8(const uint16_t* p, size_t n) {
    bool ascii = true;
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(p[i]);
        return s;
    }
    std::string bytes(n * 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        bytes[2 * i] = static_cast<char>(p[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(p[i] >> 8);
    }
    return Utf16LeBytesToUtf8(bytes.data(), bytes.size());
}

// Reads a journal of UTF-16LE lines ending in CR LF and calls onLine(units, count) for each
// complete line. A torn tail (no final CR LF, or an odd byte) is cut off the file.
template <class F>
void ReadJournal(int fd, F&& onLine) {
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const off_t size = st.st_size;
    std::vector<uint16_t> buf;
    std::vector<char> raw(1 << 20);
    off_t pos = 0;
    off_t lastGood = 0;  // byte offset just after the last complete line
    std::vector<uint16_t> carry;
    while (pos < size) {
        ssize_t n = ::pread(fd, raw.data(), raw.size(), pos);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        size_t units = static_cast<size_t>(n) / 2;
        size_t used = units * 2;
        buf.assign(carry.begin(), carry.end());
        size_t base = buf.size();
        buf.resize(base + units);
        for (size_t i = 0; i < units; ++i)
            buf[base + i] = static_cast<uint16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                                  (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
        pos += static_cast<off_t>(used);
        if (used == 0) break;  // a single odd byte at the end
        size_t start = 0;
        for (size_t i = 0; i + 1 < buf.size(); ++i) {
            if (buf[i] == '\r' && buf[i + 1] == '\n') {
                onLine(buf.data() + start, i - start);
                start = i + 2;
                ++i;
            }
        }
        carry.assign(buf.begin() + static_cast<ptrdiff_t>(start), buf.end());
        lastGood = pos - static_cast<off_t>(carry.size() * 2);
        if (carry.size() > (1u << 20)) carry.clear();  // a run-away line: drop it
    }
    if (lastGood < size) {
        if (::ftruncate(fd, lastGood) != 0) {
            // Could not repair; later lines start on a fresh line anyway.
            std::string crlf;
            PutCrLf(crlf);
            WriteAll(fd, crlf);
        }
    }
}

uint32_t KindOfPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return static_cast<uint32_t>(ExtToCode(path.substr(dot + 1)));
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int64_t LocalFileKey(const std::string& path, int64_t size, TDateTime modifyDT) {
    uint64_t k = static_cast<uint64_t>(NameHash64(path));
    k += static_cast<uint64_t>(size);
    k += static_cast<uint64_t>(DateTimeToTicks(modifyDT) / 10);
    return static_cast<int64_t>(k);
}

bool IsMovedAsideCopy(const std::string& path) {
    size_t p = path.find("_kx");
    if (p == std::string::npos || p == 0) return false;
    size_t i = p + 3;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
    return i < path.size() && path[i] == '.';
}

// ---------------------------------------------------------------------------------------------

TFileIndex::TFileIndex() {
    TDateTime now = NowDateTime();
    FMinDT = now;
    FMaxDT = now - 1;
    ResetCursors();
}

TFileIndex::~TFileIndex() { CloseHandles(); }

void TFileIndex::CloseHandles() {
    if (H_Path >= 0) ::close(H_Path);
    if (H_Status >= 0) ::close(H_Status);
    H_Path = H_Status = -1;
}

void TFileIndex::Init(const std::string& indexFolder) {
    FIndexFilePath = indexFolder.empty() ? BatchIndexFolder() : indexFolder;
    if (!FIndexFilePath.empty() && FIndexFilePath.back() != '/') FIndexFilePath += '/';
    std::error_code ec;
    fs::create_directories(FIndexFilePath, ec);
    std::string base = FIndexFilePath + std::to_string(FTaskId);
    Path_FileName = base + ".fln";
    Status_FileName = base + ".std";
    Exclude_FileName = base + ".ivd";
}

void TFileIndex::Load() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseHandles();
    PList.clear();
    FAllSize = 0;
    FFinishedSize = 0;
    H_Path = ::open(Path_FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    H_Status = ::open(Status_FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    std::vector<std::pair<int64_t, Entry>> loaded;
    ReadJournal(H_Path, [&](const uint16_t* p, size_t n) {
        if (n < 4 * kField) return;
        Entry e;
        int64_t key, folder, size, ticks;
        if (!ParseUnits(p, kField, key) || !ParseUnits(p + kField, kField, folder) ||
            !ParseUnits(p + 2 * kField, kField, size) || !ParseUnits(p + 3 * kField, kField, ticks))
            return;
        const uint16_t* path = p + 4 * kField;
        size_t pn = n - 4 * kField;
        while (pn > 0 && path[0] <= 32) ++path, --pn;
        while (pn > 0 && path[pn - 1] <= 32) --pn;
        e.Path = UnitsToUtf8(path, pn);
        e.FolderId = static_cast<int32_t>(folder);
        e.Size = size;
        e.ModifyDT = TicksToDateTime(ticks);
        e.Kind = KindOfPath(e.Path);
        e.NameHash = static_cast<int32_t>(NameHash32(e.Path));
        loaded.emplace_back(key, std::move(e));
    });
    // Sort by key; of equal keys the first line wins.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& kv : loaded) {
        if (!PList.empty() && std::prev(PList.end())->first == kv.first) continue;
        FAllSize += kv.second.Size;
        PList.emplace_hint(PList.end(), kv.first, std::move(kv.second));
    }
    loaded.clear();
    loaded.shrink_to_fit();

    ReadJournal(H_Status, [&](const uint16_t* p, size_t n) {
        if (n < 2 * kField + 4) return;
        int64_t key, state;
        if (!ParseUnits(p, kField, key) || !ParseUnits(p + 2 * kField, 4, state)) return;
        if (state < 0 || state > 255) return;
        auto it = PList.find(key);
        if (it != PList.end()) it->second.Dealed = static_cast<uint8_t>(state);
    });
    // Bytes already transferred: the files whose last recorded state is "transferred".
    for (const auto& kv : PList)
        if (kv.second.Dealed == 100) FFinishedSize += kv.second.Size;
    ResetCursors();
}

void TFileIndex::Inserted(List::iterator it) {
    FAllSize += it->second.Size;
    if (FFirstNew == PList.end() || it->first < FFirstNew->first) FFirstNew = it;
    if (FFirstRetry == PList.end() || it->first < FFirstRetry->first) FFirstRetry = it;
}

void TFileIndex::SetDealed(List::iterator it, uint8_t state) {
    it->second.Dealed = state;
    if (state == 0 && (FFirstNew == PList.end() || it->first < FFirstNew->first)) FFirstNew = it;
    if (state < 5 && (FFirstRetry == PList.end() || it->first < FFirstRetry->first)) FFirstRetry = it;
}

void TFileIndex::AppendPathLine(int64_t key, const Entry& e) {
    std::string line;
    line.reserve(256);
    PutField(line, std::to_string(key), kField);
    PutField(line, std::to_string(static_cast<int64_t>(e.FolderId)), kField);
    PutField(line, std::to_string(e.Size), kField);
    PutField(line, std::to_string(DateTimeToTicks(e.ModifyDT)), kField);
    line += Utf8ToUtf16LeBytes(e.Path);
    PutCrLf(line);
    WriteAll(H_Path, line);
}

void TFileIndex::AppendStatusLine(int64_t key, uint8_t state) {
    std::string line;
    PutField(line, std::to_string(key), kField);
    PutField(line, "0", kField);
    PutField(line, std::to_string(state), 4);
    PutCrLf(line);
    WriteAll(H_Status, line);
}

void TFileIndex::AppendFileInfo(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        if (p.empty() || IsMovedAsideCopy(p)) continue;
        AppendFileInfoEx(p);
    }
}

bool TFileIndex::AppendFileInfoEx(const std::string& path) {
    if (AsciiLower(FileNameOf(path)) == "thumbs.db") return false;
    if (path.empty() || path.size() > kMaxIndexPathBytes) return false;
    int64_t size;
    TDateTime mt;
    GetLocalFileSizeAndTime(path, size, mt);
    uint32_t kind = KindOfPath(path);
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FMinFileSize < FMaxFileSize && (size < FMinFileSize || size > FMaxFileSize)) return false;
        if (FMinDT < FMaxDT && (mt < FMinDT || mt > FMaxDT)) return false;
        if (!FUserFileTypes.empty() &&
            std::find(FUserFileTypes.begin(), FUserFileTypes.end(), kind) == FUserFileTypes.end())
            return false;
        int64_t key = LocalFileKey(path, size, mt);
        auto it = PList.lower_bound(key);
        if (it != PList.end() && it->first == key) {
            Entry& e = it->second;
            if (e.Size == size && std::abs(e.ModifyDT - mt) <= 1.0 / 86400.0) return false;
            FAllSize += size - e.Size;
            e.Size = size;
            e.ModifyDT = mt;
            SetDealed(it, 0);
            return true;
        }
        Entry e;
        e.Size = size;
        e.ModifyDT = mt;
        e.Kind = kind;
        e.NameHash = static_cast<int32_t>(NameHash32(path));
        e.Path = path;
        AppendPathLine(key, e);
        Inserted(PList.emplace_hint(it, key, std::move(e)));
    }
    if (FOnAppendFile) FOnAppendFile(path);
    return true;
}

bool TFileIndex::AppendFileInfoEx(const TTidyFile& file) {
    if (file.Path.size() > kMaxIndexPathBytes) return false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = PList.lower_bound(file.PathHash);
        if (it != PList.end() && it->first == file.PathHash) return false;
        Entry e;
        e.Size = file.Size;
        e.ModifyDT = file.ModifyDT;
        e.FolderId = file.FolderId;
        e.NameHash = file.NameHash;
        e.Kind = static_cast<uint32_t>(file.Kind);
        e.DeletedOfServer = file.DeletedOfServer;
        e.Path = file.Path;
        AppendPathLine(file.PathHash, e);
        Inserted(PList.emplace_hint(it, file.PathHash, std::move(e)));
    }
    if (FOnAppendFile) FOnAppendFile(file.Path);
    return true;
}

TTidyFile TFileIndex::ToTidy(List::const_iterator it) {
    const Entry& e = it->second;
    TTidyFile t{};
    t.PathHash = it->first;
    t.NameHash = e.NameHash;
    t.Size = e.Size;
    t.Kind = e.Kind;
    t.Dealed = e.Dealed;
    t.FolderId = e.FolderId;
    t.ModifyDT = e.ModifyDT;
    t.DeletedOfServer = e.DeletedOfServer;
    t.Path = e.Path;
    return t;
}

TTidyFile TFileIndex::GetTidyFile(uint32_t kind) {
    std::lock_guard<std::mutex> lock(FLock);
    if (kind == 0) {
        while (FFirstNew != PList.end() && FFirstNew->second.Dealed != 0) ++FFirstNew;
        if (FFirstNew != PList.end()) {
            FFirstNew->second.Dealed = 1;
            return ToTidy(FFirstNew);
        }
        while (FFirstRetry != PList.end() && FFirstRetry->second.Dealed >= 5) ++FFirstRetry;
        if (FFirstRetry != PList.end()) {
            FFirstRetry->second.Dealed++;
            return ToTidy(FFirstRetry);
        }
    } else {
        for (auto it = PList.begin(); it != PList.end(); ++it)
            if (it->second.Dealed == 0 && it->second.Kind == kind) {
                it->second.Dealed = 1;
                return ToTidy(it);
            }
        for (auto it = PList.begin(); it != PList.end(); ++it)
            if (it->second.Dealed < 5 && it->second.Kind == kind) {
                it->second.Dealed++;
                return ToTidy(it);
            }
    }
    TTidyFile none{};
    none.PathHash = -1;
    return none;
}

void TFileIndex::UpdateState(uint8_t state, int64_t key) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = PList.find(key);
    if (it == PList.end()) return;
    SetDealed(it, state);
    AppendStatusLine(key, state);
}

int TFileIndex::GetAllCount(uint32_t kind) const {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    for (const auto& kv : PList)
        if (kv.second.Dealed != 99 && (kind == 0 || kv.second.Kind == kind)) ++n;
    return n;
}

int TFileIndex::GetUndealFileCount(uint32_t kind) const {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    for (const auto& kv : PList)
        if (kv.second.Dealed < 99 && (kind == 0 || kv.second.Kind == kind)) ++n;
    return n;
}

void TFileIndex::GetUndealFileInfo(std::vector<std::string>& list) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& kv : PList)
        if (kv.second.Dealed >= 1 && kv.second.Dealed <= 98) list.push_back(kv.second.Path);
}

void TFileIndex::StateResetOfUpload() {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& kv : PList)
        if (kv.second.Dealed < 99) kv.second.Dealed = 0;
    ResetCursors();
}

void TFileIndex::StateResetOfDownload() {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& kv : PList) kv.second.Dealed = 0;
    ResetCursors();
}

void TFileIndex::SetFileTypes(const TFileTypeArray& codes) {
    std::lock_guard<std::mutex> lock(FLock);
    FUserFileTypes = codes;
    for (auto c : codes)
        if (static_cast<uint32_t>(c) == kStarCode) {
            FUserFileTypes.clear();
            break;
        }
}

void TFileIndex::RemoveFiles(const std::vector<int64_t>& keys) {
    std::string text;
    for (int64_t k : keys) text += std::to_string(k) + "\r\n";
    if (!Exclude_FileName.empty()) {
        try {
            if (text.empty()) {
                std::error_code ec;
                fs::remove(Exclude_FileName, ec);
            } else {
                WriteFileAtomic(Exclude_FileName, text, 0600);
            }
        } catch (const std::exception&) {
        }
    }
    for (int64_t k : keys) UpdateState(99, k);
}

void TFileIndex::RemoveInvalidKey() {
    std::ifstream in(Exclude_FileName, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 64) continue;
        std::vector<uint16_t> units(line.begin(), line.end());
        int64_t key;
        if (ParseUnits(units.data(), units.size(), key)) UpdateState(99, key);
    }
}

void TFileIndex::ListFiles(const std::function<void(const TTidyFile&, void*)>& callback, void* target) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = PList.begin(); it != PList.end(); ++it) callback(ToTidy(it), target);
}

void TFileIndex::DeleteIndexFile() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseHandles();
    std::error_code ec;
    if (!Path_FileName.empty()) fs::remove(Path_FileName, ec);
    if (!Status_FileName.empty()) fs::remove(Status_FileName, ec);
}

void TFileIndex::Clear() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        PList.clear();
        FAllSize = FFinishedSize = 0;
        ResetCursors();
    }
    DeleteIndexFile();
    std::error_code ec;
    if (!Exclude_FileName.empty()) fs::remove(Exclude_FileName, ec);
}

bool TFileIndex::Find(int64_t key, TTidyFile& out) const {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = PList.find(key);
    if (it == PList.end()) return false;
    out = ToTidy(it);
    return true;
}

size_t TFileIndex::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return PList.size();
}

int64_t TFileIndex::AllSize() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAllSize;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> TSearchFiles::GetAllFiles(const std::string& root, bool includeSubFolders) {
    std::vector<std::string> out;
    std::error_code ec;
    std::string base = root;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    auto opts = fs::directory_options::skip_permission_denied;
    if (includeSubFolders) {
        fs::recursive_directory_iterator it(base, opts, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (it->is_regular_file(ec2)) out.push_back(it->path().string());
        }
    } else {
        fs::directory_iterator it(base, opts, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (it->is_regular_file(ec2)) out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TSearchFiles::GetAllFolders(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    std::string base = root;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_directory(ec2) && !it->is_symlink(ec2)) out.push_back(it->path().string() + "/");
    }
    std::sort(out.begin(), out.end());
    return out;
}

void TSearchFiles::Execute() {
    FAllFileNum = 0;
    for (const auto& root : FRoots) {
        auto files = GetAllFiles(root, FIsIncludeSubFolder);
        FAllFileNum += static_cast<int>(files.size());
        if (FOnSaveFiles) FOnSaveFiles(files);
    }
}

}  // namespace zt
