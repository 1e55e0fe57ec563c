#include "batch/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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

// A UTF-16LE journal line as it sits in the file: n code units at p (little-endian byte pairs).
struct Units {
    const unsigned char* p;
    size_t n;
    uint16_t operator[](size_t i) const { return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }
    Units Sub(size_t from, size_t count) const { return {p + 2 * from, count}; }
};

// Four units read at once from a line (they are little-endian byte pairs in the file).
uint64_t Quad(const unsigned char* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}
// In each of the four units of x (as Quad reads them): the high byte.
constexpr uint64_t kHighBytes = 0xFF00FF00FF00FF00ull;
// ... and whatever makes the unit other than ASCII.
constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ull;

// True when every unit is a blank or a control character (code 32 or below).
bool AllBlank(Units u) {
    size_t i = 0;
    for (; i + 4 <= u.n; i += 4) {
        const uint64_t x = Quad(u.p + 2 * i);
        // ASCII units (no carry below) whose low byte + 0x5F stays under 0x80: at most 32.
        if ((x & kNotAscii) != 0 || ((x + 0x005F005F005F005Full) & 0x0080008000800080ull) != 0) return false;
    }
    for (; i < u.n; ++i)
        if (u[i] > 32) return false;
    return true;
}

// A 64-bit decimal number, trimmed of blanks and control characters.
bool ParseUnits(Units u, int64_t& out) {
    size_t b = 0;
    const size_t e = u.n;
    while (b < e && u[b] <= 32) ++b;
    if (b == e) return false;
    bool neg = false;
    if (u[b] == '-' || u[b] == '+') {
        neg = u[b] == '-';
        ++b;
    }
    // Digits, then nothing but blanks and control characters to the end of the field.
    uint64_t v = 0;
    size_t i = b;
    // Four digits at a time while no overflow is possible (at most 19 digits in all).
    for (; i + 4 <= e && i + 4 - b <= 19; i += 4) {
        const uint64_t x = Quad(u.p + 2 * i);
        const uint64_t d = x - 0x0030003000300030ull;
        // Each unit 0x30..0x3F, and its value less 0x30 at most 9.
        if ((x & 0xFFF0FFF0FFF0FFF0ull) != 0x0030003000300030ull ||
            ((d + 0x0006000600060006ull) & 0x0010001000100010ull))
            break;
        const uint64_t pairs = (d * 10 + (d >> 16)) & 0x0000FFFF0000FFFFull;  // 10*d0+d1, 10*d2+d3
        v = v * 10000 + ((pairs * 100 + (pairs >> 32)) & 0xFFFFFFFFull);
    }
    for (; i < e; ++i) {
        const uint16_t c = u[i];
        if (c < '0' || c > '9') break;
        const uint64_t d = c - '0';
        if (i - b >= 19 && v > (UINT64_MAX - d) / 10) return false;  // fewer digits never overflow
        v = v * 10 + d;
    }
    if (i == b) return false;
    if (!AllBlank(u.Sub(i, e - i))) return false;
    if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return false;
    if (neg && v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// The units as single bytes into out (room for u.n) when every one is ASCII; false otherwise.
bool NarrowAscii(Units u, char* out) {
    size_t i = 0;
    for (; i + 4 <= u.n; i += 4) {
        const uint64_t x = Quad(u.p + 2 * i);
        if (x & kNotAscii) return false;
        out[i] = static_cast<char>(x);
        out[i + 1] = static_cast<char>(x >> 16);
        out[i + 2] = static_cast<char>(x >> 32);
        out[i + 3] = static_cast<char>(x >> 48);
    }
    for (; i < u.n; ++i) {
        if (u[i] >= 0x80) return false;
        out[i] = static_cast<char>(u[i]);
    }
    return true;
}

bool ParseText(const std::string& text, int64_t& out) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return ParseUnits(Units{reinterpret_cast<const unsigned char*>(bytes.data()), text.size()}, out);
}

// Reads a journal of UTF-16LE lines ending in CR LF and calls onLine(Units) for each complete line.
// A torn tail (no final CR LF, or an odd byte) is cut off the file.
template <class F>
void ReadJournal(int fd, F&& onLine) {
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const off_t size = st.st_size;
    constexpr size_t kRead = 4u << 20;
    constexpr size_t kMaxLine = 2u << 20;  // a run-away line longer than this is dropped
    std::vector<unsigned char> buf;
    size_t have = 0;  // bytes in buf not yet consumed (a partial line carried over)
    off_t pos = 0;
    off_t lastGood = 0;  // byte offset just after the last complete line
    while (pos < size) {
        if (buf.size() < have + kRead) buf.resize(have + kRead);
        ssize_t n = ::pread(fd, buf.data() + have, kRead, pos);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        pos += n;
        const size_t end = have + static_cast<size_t>(n);
        const unsigned char* d = buf.data();
        size_t start = 0;
        // Lines end in the units CR LF: bytes 0D 00 0A 00 at an even offset.
        for (size_t i = 0; i + 3 < end;) {
            const void* hit = std::memchr(d + i, '\r', end - 3 - i);
            if (!hit) break;
            size_t k = static_cast<size_t>(static_cast<const unsigned char*>(hit) - d);
            if (((k - start) & 1) == 0 && d[k + 1] == 0 && d[k + 2] == '\n' && d[k + 3] == 0) {
                onLine(Units{d + start, (k - start) / 2});
                start = k + 4;
                i = start;
            } else {
                i = k + 1;
            }
        }
        have = end - start;
        if (have > kMaxLine) {
            have = 0;
            lastGood = pos;
        } else {
            lastGood = pos - static_cast<off_t>(have);
            if (start > 0 && have > 0) std::memmove(buf.data(), buf.data() + start, have);
        }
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

// Trims blanks and control characters from both ends of a path field.
Units TrimUnits(Units u) {
    while (u.n > 0 && u[0] <= 32) u = u.Sub(1, u.n - 1);
    while (u.n > 0 && u[u.n - 1] <= 32) --u.n;
    return u;
}

// Sorts entries by Key, keeping the order of equal keys: one pass moves them into buckets by 16
// bits of the key (the highest that differ between keys), in order, then each bucket, a few entries
// for keys spread as hashes are, is sorted in place. The entries are read once in order and written
// once, never gathered from all over.
template <class R>
void SortByKey(std::vector<R>& v) {
    auto less = [](const R& a, const R& b) { return a.Key < b.Key; };
    if (v.size() < 4096) {
        std::stable_sort(v.begin(), v.end(), less);
        return;
    }
    // Keys as unsigned numbers in the same order; the buckets take the 16 bits below those that
    // are the same in every key.
    auto ordered = [](int64_t key) { return static_cast<uint64_t>(key) ^ (1ull << 63); };
    uint64_t differ = 0;
    for (const R& e : v) differ |= ordered(e.Key) ^ ordered(v.front().Key);
    const int shift = std::max(0, static_cast<int>(std::bit_width(differ)) - 16);
    auto bucket = [&](int64_t key) { return static_cast<uint32_t>((ordered(key) >> shift) & 0xFFFF); };
    std::vector<uint32_t> start(65537, 0);
    for (const R& e : v) ++start[bucket(e.Key) + 1];
    for (size_t b = 0; b < 65536; ++b) start[b + 1] += start[b];
    std::vector<R> sorted(v.size());
    {
        std::vector<uint32_t> at(start.begin(), start.end() - 1);
        for (const R& e : v) sorted[at[bucket(e.Key)]++] = e;
    }
    std::vector<R>().swap(v);
    for (size_t b = 0; b < 65536; ++b) {
        R* lo = sorted.data() + start[b];
        R* hi = sorted.data() + start[b + 1];
        if (hi - lo > 32) {
            std::stable_sort(lo, hi, less);
            continue;
        }
        for (R* i = lo + 1; i < hi; ++i) {  // insertion: an entry passes only greater keys
            if (!(i->Key < (i - 1)->Key)) continue;
            const R e = *i;
            R* j = i;
            for (; j > lo && e.Key < (j - 1)->Key; --j) *j = *(j - 1);
            *j = e;
        }
    }
    v.swap(sorted);
}

// The type code of the extension of the path's name: after its last ".", none when the name has none.
uint32_t KindOfPath(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.') return static_cast<uint32_t>(ExtToCode(path.substr(i)));
        if (c == '/' || c == '\\') return 0;
    }
    return 0;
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

uint64_t TFileIndex::PathArena::Add(const char* p, size_t n) {
    uint64_t ref;
    char* dst = Reserve(n, ref);
    if (n) std::memcpy(dst, p, n);
    return ref;
}

char* TFileIndex::PathArena::Reserve(size_t n, uint64_t& ref) {
    if (FUsed + n > kChunk) {
        FChunks.push_back(
            std::unique_ptr<char[]>(new char[kChunk]));  // not cleared: every byte is written before it is read
        FUsed = 0;
    }
    ref = (static_cast<uint64_t>(FChunks.size() - 1) << 32) | FUsed;
    char* dst = FChunks.back().get() + FUsed;
    FUsed += n;
    return dst;
}

TFileIndex::TFileIndex() {
    static_assert(sizeof(Rec) == 48, "an index entry stays at 48 bytes");
    TDateTime now = NowDateTime();
    FMinDT = now;
    FMaxDT = now - 1;
    ResetCursors();
}

TFileIndex::~TFileIndex() { CloseHandles(); }

void TFileIndex::CloseHandles() {
    FlushPathLines();
    if (H_Path >= 0) ::close(H_Path);
    if (H_Status >= 0) ::close(H_Status);
    H_Path = H_Status = -1;
}

void TFileIndex::ClearEntries() {
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FCount = 0;
    FPaths.Clear();
    FDirs.clear();
    FDirSlots.clear();
    FLastDir = UINT32_MAX;
    ResetCursors();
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

TFileIndex::Pos TFileIndex::LowerBound(int64_t key) const {
    // The first block whose last key is not below key, then the entry inside it.
    auto bit = std::lower_bound(FBlocks.begin(), FBlocks.end(), key,
                                [](const Block& b, int64_t k) { return b.back().Key < k; });
    if (bit == FBlocks.end()) return Pos{FBlocks.size(), 0};
    auto rit = std::lower_bound(bit->begin(), bit->end(), key, [](const Rec& r, int64_t k) { return r.Key < k; });
    return Pos{static_cast<size_t>(bit - FBlocks.begin()), static_cast<size_t>(rit - bit->begin())};
}

TFileIndex::Rec* TFileIndex::FindRec(int64_t key) {
    Pos p = LowerBound(key);
    return Valid(p) && At(p).Key == key ? &At(p) : nullptr;
}

const TFileIndex::Rec* TFileIndex::FindRec(int64_t key) const {
    Pos p = LowerBound(key);
    return Valid(p) && At(p).Key == key ? &At(p) : nullptr;
}

TFileIndex::Rec& TFileIndex::InsertAt(Pos pos, const Rec& r) {
    ++FCount;
    if (!FBlocks.empty() && pos.B == FBlocks.size()) {  // after the last key: at the end of the last block
        pos.B = FBlocks.size() - 1;
        pos.I = FBlocks[pos.B].size();
    }
    // The first entry, or one after the last key while the last block is full (a listing in key
    // order): a new block, so that the full one stays full.
    if (FBlocks.empty() || (pos.B + 1 == FBlocks.size() && pos.I == kBlock)) {
        FBlocks.emplace_back();
        FBlocks.back().reserve(kBlock);
        FBlocks.back().push_back(r);
        return FBlocks.back().back();
    }
    Block& b = FBlocks[pos.B];
    if (b.size() < kBlock) {
        b.insert(b.begin() + static_cast<ptrdiff_t>(pos.I), r);
        return b[pos.I];
    }
    // A full block splits in two halves.
    Block upper;
    upper.reserve(kBlock);
    upper.assign(b.begin() + kBlock / 2, b.end());
    b.resize(kBlock / 2);
    FBlocks.insert(FBlocks.begin() + static_cast<ptrdiff_t>(pos.B) + 1, std::move(upper));
    Block& target = pos.I <= kBlock / 2 ? FBlocks[pos.B] : FBlocks[pos.B + 1];
    size_t at = pos.I <= kBlock / 2 ? pos.I : pos.I - kBlock / 2;
    target.insert(target.begin() + static_cast<ptrdiff_t>(at), r);
    return target[at];
}

void TFileIndex::Load() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseHandles();
    ClearEntries();
    FAllSize = 0;
    FFinishedSize = 0;
    H_Path = ::open(Path_FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    H_Status = ::open(Status_FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    std::vector<Rec> loaded;
    struct stat st {};
    if (H_Path >= 0 && ::fstat(H_Path, &st) == 0) loaded.reserve(static_cast<size_t>(st.st_size) / 256 + 16);
    std::string text;
    std::unique_ptr<char[]> asciiBuf(new char[kMaxIndexPathBytes]);
    char* ascii = asciiBuf.get();
    ReadJournal(H_Path, [&](Units u) {
        if (u.n < 4 * kField) return;
        int64_t key, folder, size, ticks;
        if (!ParseUnits(u.Sub(0, kField), key) || !ParseUnits(u.Sub(kField, kField), folder) ||
            !ParseUnits(u.Sub(2 * kField, kField), size) || !ParseUnits(u.Sub(3 * kField, kField), ticks))
            return;
        Units path = TrimUnits(u.Sub(4 * kField, u.n - 4 * kField));
        Rec r;
        // No longer in UTF-8 either (each unit is one byte or more).
        if (path.n > kMaxIndexPathBytes) return;
        if (NarrowAscii(path, ascii)) {
            // The common case, straight from the line: the folder for its number, the name into place.
            const void* slash = ::memrchr(ascii, '/', path.n);
            const void* back = ::memrchr(ascii, '\\', path.n);
            const char* sep = std::max(static_cast<const char*>(slash), static_cast<const char*>(back));
            const size_t cut = sep ? static_cast<size_t>(sep - ascii) + 1 : 0;
            const size_t n = path.n - cut;
            char* name = NameRoom(r, DirId(std::string_view(ascii, cut)), n);
            if (n) std::memcpy(name, ascii + cut, n);
            r.Kind = KindOfPath(std::string_view(name, n));
        } else {
            text = Utf16LeBytesToUtf8(path.p, path.n * 2);
            if (text.size() > kMaxIndexPathBytes) return;
            StorePath(r, text);
            r.Kind = KindOfPath(text);
        }
        r.Key = key;
        r.FolderId = static_cast<int32_t>(folder);
        r.Size = size;
        r.ModifyDT = TicksToDateTime(ticks);
        r.HashPending = 1;
        loaded.push_back(r);
    });
    // Sort by key; of equal keys the first line wins. Then the entries go into full blocks.
    SortByKey(loaded);
    FBlocks.reserve(loaded.size() / kBlock + 1);
    for (size_t i = 0; i < loaded.size(); ++i) {
        if (i > 0 && loaded[i].Key == loaded[i - 1].Key) continue;
        if (FBlocks.empty() || FBlocks.back().size() == kBlock) {
            FBlocks.emplace_back();
            FBlocks.back().reserve(std::min(kBlock, loaded.size() - i));
        }
        const Rec& r = loaded[i];
        FBlocks.back().push_back(r);
        FAllSize += r.Size;
        ++FCount;
    }
    std::vector<Rec>().swap(loaded);

    ReadJournal(H_Status, [&](Units u) {
        if (u.n < 2 * kField + 4) return;
        int64_t key, state;
        if (!ParseUnits(u.Sub(0, kField), key) || !ParseUnits(u.Sub(2 * kField, 4), state)) return;
        if (state < 0 || state > 255) return;
        if (Rec* r = FindRec(key)) r->Dealed = static_cast<uint8_t>(state);
    });
    // Bytes already transferred: the files whose last recorded state is "transferred".
    ForEach([&](const Rec& r) {
        if (r.Dealed == 100) FFinishedSize += r.Size;
    });
    ResetCursors();
}

void TFileIndex::Inserted(const Rec& r) {
    FAllSize += r.Size;
    Lower(FFirstNew, r.Key);
    Lower(FFirstRetry, r.Key);
}

void TFileIndex::SetDealed(Rec& r, uint8_t state) {
    r.Dealed = state;
    if (state == 0) Lower(FFirstNew, r.Key);
    if (state < 5) Lower(FFirstRetry, r.Key);
}

void TFileIndex::AppendPathLine(const Rec& r, const std::string& path) {
    std::string line;
    line.reserve(256);
    PutField(line, std::to_string(r.Key), kField);
    PutField(line, std::to_string(static_cast<int64_t>(r.FolderId)), kField);
    PutField(line, std::to_string(r.Size), kField);
    PutField(line, std::to_string(DateTimeToTicks(r.ModifyDT)), kField);
    line += Utf8ToUtf16LeBytes(path);
    PutCrLf(line);
    if (!FBulk) {
        WriteAll(H_Path, line);
        return;
    }
    // Room for a megabyte and the line that passes it, made once: the buffer never doubles.
    constexpr size_t kPending = 1u << 20;
    if (FPendingPaths.capacity() < kPending + line.size()) FPendingPaths.reserve(kPending + 32 * 1024);
    FPendingPaths += line;
    if (FPendingPaths.size() >= kPending) FlushPathLines();
}

void TFileIndex::FlushPathLines() {
    if (FPendingPaths.empty()) return;
    WriteAll(H_Path, FPendingPaths);
    FPendingPaths.clear();
}

void TFileIndex::BeginBulkAppend() {
    std::lock_guard<std::mutex> lock(FLock);
    ++FBulk;
}

void TFileIndex::EndBulkAppend() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FBulk > 0 && --FBulk > 0) return;
    FlushPathLines();
    std::string().swap(FPendingPaths);
    PackBlocks();
}

void TFileIndex::PackBlocks() {
    // Insertions in key order split blocks and leave them half full; once the bulk is in, the
    // entries move into full blocks again, one block at a time (the old ones are freed as they empty).
    if (FCount == 0 || FBlocks.size() <= (FCount + kBlock - 1) / kBlock) return;
    std::vector<Block> packed;
    packed.reserve((FCount + kBlock - 1) / kBlock);
    size_t left = FCount;
    for (Block& b : FBlocks) {
        for (const Rec& r : b) {
            if (packed.empty() || packed.back().size() == kBlock) {
                packed.emplace_back();
                packed.back().reserve(std::min(kBlock, left));
            }
            packed.back().push_back(r);
            --left;
        }
        Block().swap(b);
    }
    FBlocks.swap(packed);
}

uint32_t TFileIndex::DirId(std::string_view dir) {
    if (FLastDir < FDirs.size() && DirText(FLastDir) == dir) return FLastDir;
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(dir));
    if (FDirSlots.empty()) FDirSlots.resize(64);
    size_t mask = FDirSlots.size() - 1;
    size_t i = hash & mask;
    for (; FDirSlots[i].Id1 != 0; i = (i + 1) & mask) {
        if (FDirSlots[i].Hash == hash && DirText(FDirSlots[i].Id1 - 1) == dir) return FLastDir = FDirSlots[i].Id1 - 1;
    }
    Dir d;
    d.Ref = FPaths.Add(dir.data(), dir.size());
    d.Len = static_cast<uint16_t>(dir.size());
    FDirs.push_back(d);
    FLastDir = static_cast<uint32_t>(FDirs.size() - 1);
    FDirSlots[i] = DirSlot{FLastDir + 1, hash};
    if (FDirs.size() * 2 > FDirSlots.size()) {  // at most half full: probes stay short
        std::vector<DirSlot> grown(FDirSlots.size() * 2);
        mask = grown.size() - 1;
        for (const DirSlot& slot : FDirSlots) {
            if (slot.Id1 == 0) continue;
            size_t j = slot.Hash & mask;
            while (grown[j].Id1 != 0) j = (j + 1) & mask;
            grown[j] = slot;
        }
        FDirSlots.swap(grown);
    }
    return FLastDir;
}

char* TFileIndex::NameRoom(Rec& r, uint32_t dir, size_t n) {
    char* dst = FPaths.Reserve(sizeof dir + n, r.PathRef);
    std::memcpy(dst, &dir, sizeof dir);
    r.PathLen = static_cast<uint16_t>(n);
    return dst + sizeof dir;
}

void TFileIndex::StorePath(Rec& r, std::string_view path) {
    // The caller has checked the length (at most kMaxIndexPathBytes).
    const size_t sep = path.find_last_of("/\\");
    const size_t cut = sep == std::string_view::npos ? 0 : sep + 1;
    const std::string_view name = path.substr(cut);
    char* dst = NameRoom(r, DirId(path.substr(0, cut)), name.size());
    if (!name.empty()) std::memcpy(dst, name.data(), name.size());
}

std::string TFileIndex::PathOf(const Rec& r) const {
    const char* p = FPaths.At(r.PathRef);
    uint32_t dir;
    std::memcpy(&dir, p, sizeof dir);
    const Dir& d = FDirs[dir];
    std::string out;
    out.reserve(d.Len + r.PathLen);
    out.append(FPaths.At(d.Ref), d.Len);
    out.append(p + sizeof dir, r.PathLen);
    return out;
}

void TFileIndex::AppendStatusLine(int64_t key, uint8_t state) {
    FlushPathLines();  // a status line never refers to a path line not yet written
    std::string line;
    PutField(line, std::to_string(key), kField);
    PutField(line, "0", kField);
    PutField(line, std::to_string(state), 4);
    PutCrLf(line);
    WriteAll(H_Status, line);
}

void TFileIndex::AppendFileInfo(const std::vector<std::string>& paths) {
    TBulkAppend bulk(*this);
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
        Pos pos = LowerBound(key);
        if (Valid(pos) && At(pos).Key == key) {
            Rec& e = At(pos);
            if (e.Size == size && std::abs(e.ModifyDT - mt) <= 1.0 / 86400.0) return false;
            FAllSize += size - e.Size;
            e.Size = size;
            e.ModifyDT = mt;
            SetDealed(e, 0);
            return true;
        }
        Rec r;
        r.Key = key;
        r.Size = size;
        r.ModifyDT = mt;
        r.Kind = kind;
        r.HashPending = 1;
        StorePath(r, path);
        AppendPathLine(r, path);
        Inserted(InsertAt(pos, r));
    }
    if (FOnAppendFile) FOnAppendFile(path);
    return true;
}

bool TFileIndex::AppendFileInfoEx(const TTidyFile& file) {
    if (file.Path.size() > kMaxIndexPathBytes) return false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        Pos pos = LowerBound(file.PathHash);
        if (Valid(pos) && At(pos).Key == file.PathHash) return false;
        Rec r;
        r.Key = file.PathHash;
        r.Size = file.Size;
        r.ModifyDT = file.ModifyDT;
        r.FolderId = file.FolderId;
        r.NameHash = file.NameHash;
        r.Kind = static_cast<uint32_t>(file.Kind);
        r.DeletedOfServer = file.DeletedOfServer ? 1 : 0;
        StorePath(r, file.Path);
        AppendPathLine(r, file.Path);
        Inserted(InsertAt(pos, r));
    }
    if (FOnAppendFile) FOnAppendFile(file.Path);
    return true;
}

TTidyFile TFileIndex::ToTidy(const Rec& r) const {
    TTidyFile t{};
    t.PathHash = r.Key;
    t.Path = PathOf(r);
    t.NameHash = r.HashPending ? static_cast<int32_t>(NameHash32(t.Path)) : r.NameHash;
    t.Size = r.Size;
    t.Kind = r.Kind;
    t.Dealed = r.Dealed;
    t.FolderId = r.FolderId;
    t.ModifyDT = r.ModifyDT;
    t.DeletedOfServer = r.DeletedOfServer != 0;
    return t;
}

TTidyFile TFileIndex::GetNewTidyFile(uint32_t kind) { return TakeTidyFile(kind, false); }

TTidyFile TFileIndex::GetTidyFile(uint32_t kind) { return TakeTidyFile(kind, true); }

TTidyFile TFileIndex::TakeTidyFile(uint32_t kind, bool retries) {
    std::lock_guard<std::mutex> lock(FLock);
    if (kind == 0) {
        // The first new entry from the cursor on, else the first one to retry.
        if (!FFirstNew.AtEnd) {
            for (Pos p = LowerBound(FFirstNew.Key); Valid(p); Next(p)) {
                Rec& r = At(p);
                if (r.Dealed == 0) {
                    FFirstNew.Key = r.Key;
                    r.Dealed = 1;
                    return ToTidy(r);
                }
            }
            FFirstNew.AtEnd = true;
        }
        if (retries && !FFirstRetry.AtEnd) {
            for (Pos p = LowerBound(FFirstRetry.Key); Valid(p); Next(p)) {
                Rec& r = At(p);
                if (r.Dealed < 5) {
                    FFirstRetry.Key = r.Key;
                    r.Dealed++;
                    return ToTidy(r);
                }
            }
            FFirstRetry.AtEnd = true;
        }
    } else {
        for (Pos p{}; Valid(p); Next(p))
            if (At(p).Dealed == 0 && At(p).Kind == kind) {
                At(p).Dealed = 1;
                return ToTidy(At(p));
            }
        for (Pos p{}; retries && Valid(p); Next(p))
            if (At(p).Dealed < 5 && At(p).Kind == kind) {
                At(p).Dealed++;
                return ToTidy(At(p));
            }
    }
    TTidyFile none{};
    none.PathHash = -1;
    return none;
}

void TFileIndex::UpdateState(uint8_t state, int64_t key) {
    std::lock_guard<std::mutex> lock(FLock);
    Rec* r = FindRec(key);
    if (!r) return;
    SetDealed(*r, state);
    AppendStatusLine(key, state);
}

int TFileIndex::GetAllCount(uint32_t kind) const {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    ForEach([&](const Rec& r) {
        if (r.Dealed != 99 && (kind == 0 || r.Kind == kind)) ++n;
    });
    return n;
}

int TFileIndex::GetUndealFileCount(uint32_t kind) const {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    ForEach([&](const Rec& r) {
        if (r.Dealed < 99 && (kind == 0 || r.Kind == kind)) ++n;
    });
    return n;
}

void TFileIndex::GetUndealFileInfo(std::vector<std::string>& list) const {
    std::lock_guard<std::mutex> lock(FLock);
    ForEach([&](const Rec& r) {
        if (r.Dealed >= 1 && r.Dealed <= 98) list.push_back(PathOf(r));
    });
}

void TFileIndex::StateResetOfUpload() {
    std::lock_guard<std::mutex> lock(FLock);
    ForEachMut([](Rec& r) {
        if (r.Dealed < 99) r.Dealed = 0;
    });
    ResetCursors();
}

void TFileIndex::StateResetOfDownload() {
    std::lock_guard<std::mutex> lock(FLock);
    ForEachMut([](Rec& r) { r.Dealed = 0; });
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
        int64_t key;
        if (ParseText(line, key)) UpdateState(99, key);
    }
}

void TFileIndex::ListFiles(const std::function<void(const TTidyFile&, void*)>& callback, void* target) const {
    std::lock_guard<std::mutex> lock(FLock);
    ForEach([&](const Rec& r) { callback(ToTidy(r), target); });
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
        ClearEntries();
        FAllSize = FFinishedSize = 0;
    }
    DeleteIndexFile();
    std::error_code ec;
    if (!Exclude_FileName.empty()) fs::remove(Exclude_FileName, ec);
}

bool TFileIndex::Find(int64_t key, TTidyFile& out) const {
    std::lock_guard<std::mutex> lock(FLock);
    const Rec* r = FindRec(key);
    if (!r) return false;
    out = ToTidy(*r);
    return true;
}

size_t TFileIndex::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

int64_t TFileIndex::AllSize() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAllSize;
}

// ---------------------------------------------------------------------------------------------

void TSearchFiles::ForEachFiles(const std::string& root, bool includeSubFolders, size_t batch,
                                const std::function<void(const std::vector<std::string>&)>& onFiles) {
    std::vector<std::string> files;
    batch = std::max<size_t>(batch, 1);
    files.reserve(std::min<size_t>(batch, 4096));
    auto found = [&](const fs::directory_entry& e) {
        std::error_code ec;
        if (!e.is_regular_file(ec)) return;
        files.push_back(e.path().string());
        if (files.size() >= batch) {
            onFiles(files);
            files.clear();
        }
    };
    std::error_code ec;
    std::string base = root;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    auto opts = fs::directory_options::skip_permission_denied;
    if (includeSubFolders) {
        fs::recursive_directory_iterator it(base, opts, ec), end;
        for (; !ec && it != end; it.increment(ec)) found(*it);
    } else {
        fs::directory_iterator it(base, opts, ec), end;
        for (; !ec && it != end; it.increment(ec)) found(*it);
    }
    if (!files.empty()) onFiles(files);
}

std::vector<std::string> TSearchFiles::GetAllFiles(const std::string& root, bool includeSubFolders) {
    std::vector<std::string> out;
    ForEachFiles(root, includeSubFolders, SIZE_MAX, [&out](const std::vector<std::string>& files) { out = files; });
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
        ForEachFiles(root, FIsIncludeSubFolder, kScanBatch, [this](const std::vector<std::string>& files) {
            FAllFileNum += static_cast<int>(files.size());
            if (FOnSaveFiles) FOnSaveFiles(files);
        });
    }
}

}  // namespace zt
