/*
 * Reads compiled help archives through libchm, after checking the headers libchm would rely on.
 * Open validates the file with CheckChmLayout on its own descriptor and hands libchm that same
 * file via /proc/self/fd. It then lists the archive's files, reads #SYSTEM for the contents file
 * and start page, parses the sitemap with ParseChmSitemap and settles on a home page. Read
 * resolves one object and refuses any whose extent falls outside the section bounds kept in
 * TChmLayout. ResolveChmLink turns page links and sitemap paths into absolute archive paths.
 */
#include "preview/chm_reader.h"

#include <chm_lib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/textfile.h"
#include "preview/edit_text_codec.h"
#include "preview/html_text.h"

namespace zt {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes above 0x7f out of tolower's undefined negative range.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsPage(const std::string& path) {
    // Case-insensitive: "/A/INDEX.HTM" counts as a page.
    std::string l = Lower(path);
    return EndsWith(l, ".htm") || EndsWith(l, ".html");
}

// Text of the help file as UTF-8: as it is when valid, else the legacy code page (GB18030 reads
// the Chinese files, which are the common case).
std::string HelpText(std::string_view bytes) {
    if (IsUtf8Bytes(bytes)) return std::string(bytes);
    return DecodeEditText(bytes, HSL_CN).Text;
}

// The few entities a sitemap name holds.
std::string Unescape(std::string s) {
    // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and not "<".
    static const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                                   {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        size_t p = 0;
        std::string f(from);
        while ((p = s.find(f, p)) != std::string::npos) {
            s.replace(p, f.size(), to);
            // Moving past the inserted text keeps a produced "&" from being matched again in the
            // same pass.
            p += std::string_view(to).size();
        }
    }
    return s;
}

}  // namespace

std::string ResolveChmLink(const std::string& pagePath, std::string_view link) {
    std::string l(link);
    size_t cut = l.find_first_of("#?");
    // Fragment and query are cut first, so a link of just "#top" becomes empty and returns "".
    if (cut != std::string::npos) l.resize(cut);
    std::string lower = Lower(l);
    // A link into another help file, or the same one by name: keep the path after "::".
    for (const char* prefix : {"ms-its:", "mk:@msitstore:", "its:"}) {
        // rfind at position 0 is a prefix test on the lower-cased copy, so "MS-ITS:" matches too.
        if (lower.rfind(prefix, 0) == 0) {
            size_t sep = l.find("::");
            // A prefixed link with no "::" names no object inside the archive and resolves to "".
            if (sep == std::string::npos) return {};
            l = l.substr(sep + 2);
            lower = Lower(l);
            break;
        }
    }
    if (l.empty()) return {};
    size_t colon = l.find(':');
    size_t slash = l.find('/');
    // A colon before any slash means a scheme or drive such as "http:" or "c:", which leave the
    // archive; "a/b:c" passes because its slash comes first.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return {};  // a scheme
    std::replace(l.begin(), l.end(), '\\', '/');
    // Relative links start from the page's folder: "/doc/a.htm" gives "/doc/"; a page path without
    // "/" gives "" because npos + 1 wraps to 0.
    std::string base = l[0] == '/' ? std::string() : pagePath.substr(0, pagePath.rfind('/') + 1);
    std::vector<std::string> parts;
    std::string joined = base + l;
    size_t start = 0;
    // The <= runs one more step for the text after the last slash; empty parts from "//" or a
    // trailing "/" are dropped.
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        // A ".." at the root is dropped instead of kept, so "/../../x" gives "/x" and nothing
        // climbs above the archive root.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    // Each kept part gets a leading "/"; input made only of dots, such as ".", gives "".
    return out;
}

std::vector<TChmTopic> ParseChmSitemap(std::string_view html, size_t maxTopics) {
    std::vector<TChmTopic> topics;
    int depth = -1;  // the first <ul> is the top level
    bool inObject = false;
    TChmTopic current;
    size_t p = 0;
    // Stops once maxTopics topics are collected, which caps memory for very large sitemaps.
    while (p < html.size() && topics.size() < maxTopics) {
        size_t open = html.find('<', p);
        if (open == std::string_view::npos) break;
        size_t close = html.find('>', open);
        if (close == std::string_view::npos) break;
        std::string_view tag = html.substr(open + 1, close - open - 1);
        p = close + 1;
        // The tag name runs up to the first whitespace, lower-cased, so "</UL>" reads as "/ul".
        std::string name = Lower(tag.substr(0, tag.find_first_of(" \t\r\n")));
        if (name == "ul") {
            ++depth;
        } else if (name == "/ul") {
            // Depth never drops below -1, so stray closing tags cannot push it lower; with the max
            // below, topics before any <ul> get depth 0.
            if (depth > -1) --depth;
        } else if (name == "object") {
            // An object of any other type still resets current, but its params are ignored until
            // the next text/sitemap object.
            inObject = Lower(HtmlAttribute(tag, "type")) == "text/sitemap";
            current = TChmTopic{};
            current.Depth = std::max(depth, 0);
        } else if (name == "param" && inObject) {
            std::string key = Lower(HtmlAttribute(tag, "name"));
            std::string value = HtmlAttribute(tag, "value");
            // Only the first Name and first Local of an object are kept; Local is resolved from
            // the root, so "intro.htm" becomes "/intro.htm".
            if (key == "name" && current.Name.empty()) current.Name = Unescape(HelpText(value));
            if (key == "local" && current.Local.empty()) current.Local = ResolveChmLink("/", Unescape(value));
        } else if (name == "/object" && inObject) {
            inObject = false;
            // An object with neither a name nor a path adds nothing; a heading with only a name is
            // kept with Local empty.
            if (!current.Name.empty() || !current.Local.empty()) topics.push_back(current);
        }
    }
    return topics;
}

namespace {

// libchm trusts the archive's headers: it allocates the sizes they give, follows chunk numbers
// without noticing a loop, reads names past the end of a chunk and divides by values of the
// compression header. Everything it would rely on is checked here, before the file reaches it.
constexpr uint32_t kItsfLen = 0x60;
// Lengths of the ITSP directory header and of the PMGL and PMGI chunk headers, after which
// ParseChunk starts reading entries.
constexpr uint32_t kItspLen = 0x54;
constexpr uint32_t kPmglLen = 0x14;
constexpr uint32_t kPmgiLen = 0x08;
// Limits on chunk size and chunk count, which bound the per-chunk vectors and reads in
// CheckChmLayout: at most 2^20 chunks of up to 64 KiB.
constexpr uint32_t kMinChunk = 0x40;
constexpr uint32_t kMaxChunk = 0x10000;
constexpr uint64_t kMaxChunks = 1u << 20;
constexpr uint64_t kLzxFrame = 0x8000;      // every LZX frame of a help file holds 32 KiB
constexpr uint64_t kLzxSlack = 6144;        // libchm's room for one compressed frame beyond the frame
constexpr uint64_t kMaxResetBlocks = 4096;  // frames libchm may decode to reach one frame
constexpr uint32_t kMaxControlData = 256;   // libchm refuses longer control data itself

// The three objects of the compressed section, matched case-insensitively against directory
// entries through SamePath.
const char kResetTable[] =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
const char kContent[] = "::DataSpace/Storage/MSCompressed/Content";
const char kControlData[] = "::DataSpace/Storage/MSCompressed/ControlData";

// Little-endian reads; casting the last byte keeps p[3] << 24 from shifting into an int's sign
// bit.
uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

bool ReadAt(int fd, uint64_t size, uint64_t offset, uint64_t len, std::vector<unsigned char>& out) {
    // Tested as len > size - offset once offset <= size is known, so offset + len is never formed.
    if (offset > size || len > size - offset) return false;
    out.resize(static_cast<size_t>(len));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        // End of file or an error (0 or -1) fails the whole read; partial reads continue at the
        // advanced offset.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A variable-length number of a directory entry, read only inside [p, end).
bool Cword(const unsigned char*& p, const unsigned char* end, uint64_t& value) {
    value = 0;
    // Seven bits per byte, most significant first, with the high bit marking that more follow:
    // 0x81 0x00 reads as 128. At most 10 bytes are taken, and running out of them returns false.
    for (int i = 0; i < 10 && p < end; ++i) {
        unsigned char b = *p++;
        value = (value << 7) | (b & 0x7f);
        if (b < 0x80) return true;
    }
    return false;
}

// One listing entry: Space is the section (0 plain, 1 compressed), and Start and Length give its
// extent within that section.
struct TChmEntry {
    std::string Path;
    uint64_t Space = 0, Start = 0, Length = 0;
};

// The entries of one directory chunk ("PMGL" lists objects, "PMGI" indexes chunks), parsed as
// libchm parses them; false when any entry would make it read outside the chunk.
bool ParseChunk(const std::vector<unsigned char>& chunk, bool listing, std::vector<TChmEntry>& entries,
                std::vector<uint64_t>& children) {
    // Entries start after the chunk header and stop where the trailing freeSpace bytes begin,
    // while Cword reads stay bounded by the chunk's end.
    uint32_t headerLen = listing ? kPmglLen : kPmgiLen;
    uint32_t freeSpace = U32(chunk.data() + 4);
    // Every chunk is at least kMinChunk (64) bytes, so chunk.size() - headerLen cannot wrap.
    if (freeSpace > chunk.size() - headerLen) return false;
    const unsigned char* p = chunk.data() + headerLen;
    const unsigned char* stop = chunk.data() + chunk.size() - freeSpace;
    const unsigned char* end = chunk.data() + chunk.size();
    while (p < stop) {
        uint64_t nameLen = 0;
        // The name must fit both libchm's path limit and the bytes left in the chunk.
        if (!Cword(p, end, nameLen) || nameLen > CHM_MAX_PATHLEN || nameLen > static_cast<uint64_t>(end - p))
            return false;
        std::string name(reinterpret_cast<const char*>(p), static_cast<size_t>(nameLen));
        p += nameLen;
        // A name libchm would see as empty makes it index before its buffer.
        if (name.find('\0') != std::string::npos || (listing && name.empty())) return false;
        if (listing) {
            TChmEntry e;
            e.Path = std::move(name);
            if (!Cword(p, end, e.Space) || !Cword(p, end, e.Start) || !Cword(p, end, e.Length)) return false;
            if (e.Space > 1) return false;  // only the plain and the compressed section exist
            entries.push_back(std::move(e));
        } else {
            uint64_t child = 0;
            if (!Cword(p, end, child)) return false;
            // Index children are kept as read; CheckChmLayout checks their range.
            children.push_back(child);
        }
    }
    return true;
}

// Comparison ignores case, so "::DATASPACE/..." counts as the same object.
bool SamePath(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

}  // namespace

bool CheckChmLayout(int fd, uint64_t fileSize, TChmLayout& layout, std::string& error) {
    // Each call starts from an empty layout and a generic damage message, so a later failure
    // replaces error only when its reason differs.
    layout = TChmLayout{};
    error = "the help file is damaged";
    std::vector<unsigned char> head;
    // A file shorter than the 0x60-byte header fails ReadAt and is reported the same as a wrong
    // signature.
    if (!ReadAt(fd, fileSize, 0, kItsfLen, head) || std::memcmp(head.data(), "ITSF", 4) != 0) {
        error = "not a compiled help file";
        return false;
    }
    uint32_t version = U32(head.data() + 4);
    if (version != 2 && version != 3) return false;
    uint64_t dirOffset = U64(head.data() + 0x48), dirLen = U64(head.data() + 0x50);
    // The directory must lie inside the file and hold at least its ITSP header.
    if (dirOffset > fileSize || dirLen > fileSize - dirOffset || dirLen < kItspLen) return false;
    // Version 3 stores the plain section's start in the header; for version 2 it is taken as the
    // end of the directory.
    layout.DataOffset = version == 3 ? U64(head.data() + 0x58) : dirOffset + dirLen;
    if (layout.DataOffset > fileSize) return false;
    std::vector<unsigned char> itsp;
    if (!ReadAt(fd, fileSize, dirOffset, kItspLen, itsp) || std::memcmp(itsp.data(), "ITSP", 4) != 0) return false;
    uint32_t chunkLen = U32(itsp.data() + 0x10);
    // Read as signed, so -1 (no index) shows up as negative.
    int32_t root = static_cast<int32_t>(U32(itsp.data() + 0x1c));
    int32_t first = static_cast<int32_t>(U32(itsp.data() + 0x20));
    if (chunkLen < kMinChunk || chunkLen > kMaxChunk) return false;
    // Trailing bytes that make no whole chunk are ignored: room for 2.5 chunks counts as 2.
    uint64_t chunks = (dirLen - kItspLen) / chunkLen;
    if (chunks == 0 || chunks > kMaxChunks) return false;
    // Without an index root, lookup starts at the first listing chunk, so both are then checked
    // against the chunk count.
    if (root <= -1) root = first;
    if (first < 0 || static_cast<uint64_t>(first) >= chunks || static_cast<uint64_t>(root) >= chunks) return false;

    // Every chunk, since an index may send libchm to any of them.
    enum Kind : unsigned char { kOther, kListing, kIndex };
    std::vector<Kind> kind(chunks, kOther);
    std::vector<int64_t> next(chunks, -1);
    std::vector<std::vector<uint64_t>> children(chunks);
    std::vector<TChmEntry> entries;
    std::vector<unsigned char> chunk;
    // Every chunk is parsed, not only reachable ones, because an index may send libchm to any of
    // them; chunks with other signatures stay kOther.
    for (uint64_t i = 0; i < chunks; ++i) {
        if (!ReadAt(fd, fileSize, dirOffset + kItspLen + i * chunkLen, chunkLen, chunk)) return false;
        if (std::memcmp(chunk.data(), "PMGL", 4) == 0) {
            kind[i] = kListing;
            // The link to the next listing chunk is read as signed, so -1 ends the chain.
            next[i] = static_cast<int32_t>(U32(chunk.data() + 0x10));
            if (!ParseChunk(chunk, true, entries, children[i])) return false;
        } else if (std::memcmp(chunk.data(), "PMGI", 4) == 0) {
            kind[i] = kIndex;
            if (!ParseChunk(chunk, false, entries, children[i])) return false;
            for (uint64_t c : children[i])
                if (static_cast<int32_t>(c) != -1 && (static_cast<int32_t>(c) < 0 || c >= chunks)) return false;
        }
    }
    // The listing chain ends, and no index leads back to itself.
    std::vector<bool> seen(chunks, false);
    // Walks the listing chain from first: each link must name an existing listing chunk, and seen
    // rejects a chain that comes back to a chunk.
    for (int64_t c = first; c != -1; c = next[static_cast<size_t>(c)]) {
        if (c < 0 || static_cast<uint64_t>(c) >= chunks || seen[c] || kind[c] != kListing) return false;
        seen[c] = true;
    }
    // Depth-first walk over index children from root; meeting a child still in state 1 means it is
    // on the current path, which is a loop.
    std::vector<unsigned char> state(chunks, 0);  // 0 new, 1 on the path, 2 done
    std::vector<std::pair<uint64_t, size_t>> stack{{static_cast<uint64_t>(root), 0}};
    state[root] = 1;
    while (!stack.empty()) {
        // at and edge refer into the last stack element; emplace_back may move it, so the
        // iteration ends right after and the next one binds them again.
        auto& [at, edge] = stack.back();
        if (edge == children[at].size()) {
            state[at] = 2;
            stack.pop_back();
            continue;
        }
        int32_t c = static_cast<int32_t>(children[at][edge++]);
        if (c == -1) continue;
        if (state[c] == 1) return false;
        // A finished chunk (state 2) reached from a second parent is not a loop and is not walked
        // again.
        if (state[c] == 0) {
            state[c] = 1;
            stack.emplace_back(static_cast<uint64_t>(c), 0);
        }
    }

    // The compressed section: one of each of its three objects, all inside the file, and a
    // frame table and window that libchm can decode within bounds.
    const TChmEntry *table = nullptr, *content = nullptr, *control = nullptr;
    // Pointers into entries stay valid because entries no longer changes; a second entry for the
    // same object, in any case, fails the file.
    for (const TChmEntry& e : entries) {
        for (auto [name, slot] : {std::pair{kResetTable, &table}, {kContent, &content}, {kControlData, &control}}) {
            if (!SamePath(e.Path, name)) continue;
            if (*slot) return false;
            *slot = &e;
        }
    }
    for (const TChmEntry* e : {table, content, control}) {
        // Plain-section objects must lie inside the file, with the end tested as a subtraction
        // from fileSize once Length <= fileSize is known.
        if (e && e->Space == 0 &&
            (e->Start > fileSize || e->Length > fileSize || layout.DataOffset + e->Start > fileSize - e->Length))
            return false;
    }
    // CompressedSpan stays 0 on this path, so Read refuses every object of the compressed section.
    if (!table || !content || !control || table->Space != 0 || content->Space != 0 || control->Space != 0)
        return true;  // libchm leaves compression off: compressed objects read as nothing
    std::vector<unsigned char> rt;
    // A reset table too short to read, or whose first field is not 2, also leaves compression off
    // (true with span 0).
    if (table->Length < 0x28 || !ReadAt(fd, fileSize, layout.DataOffset + table->Start, 0x28, rt)) return true;
    if (U32(rt.data()) != 2) return true;
    if (control->Length > kMaxControlData) return true;  // libchm refuses the file
    std::vector<unsigned char> cd;
    // The control data must reach at least 0x18 bytes for the fields read below and carry "LZXC"
    // at byte 4.
    if (control->Length < 0x18 || !ReadAt(fd, fileSize, layout.DataOffset + control->Start, control->Length, cd) ||
        std::memcmp(cd.data() + 4, "LZXC", 4) != 0)
        return false;
    uint64_t resetInterval = U32(cd.data() + 0x0c), window = U32(cd.data() + 0x10), perReset = U32(cd.data() + 0x14);
    // When the field at 8 is 2, interval and window are counted in 0x8000-byte units and are
    // scaled to bytes here.
    if (U32(cd.data() + 8) == 2) {
        resetInterval *= 0x8000;
        window *= 0x8000;
    }
    // The window must be a power of two from 32 KiB to 2 MiB: 0x10000 passes, while 0x18000 fails
    // the power-of-two test.
    if (window < (1u << 15) || window > (1u << 21) || (window & (window - 1)) != 0) return false;
    if (resetInterval == 0 || resetInterval > 0xffffffffu || resetInterval % (window / 2) != 0) return false;
    // Frames decoded between resets, for example interval 0x20000, window 0x10000 and perReset 1
    // give 0x20000 / 0x8000 * 1 = 4.
    uint64_t resetBlocks = resetInterval / (window / 2) * perReset;
    if (resetBlocks == 0 || resetBlocks > kMaxResetBlocks) return false;
    uint64_t frames = U32(rt.data() + 4), tableOffset = U32(rt.data() + 0x0c);
    uint64_t uncompressed = U64(rt.data() + 0x10), compressed = U64(rt.data() + 0x18);
    // The frame size must be exactly 32 KiB, the table must hold frames 8-byte starts after
    // tableOffset, and the uncompressed size must fit in that many frames. The compressed size
    // must fit in the content object.
    if (U64(rt.data() + 0x20) != kLzxFrame || frames == 0 || tableOffset > table->Length ||
        frames > (table->Length - tableOffset) / 8 || uncompressed > frames * kLzxFrame || compressed > content->Length)
        return false;
    std::vector<unsigned char> starts;
    if (!ReadAt(fd, fileSize, layout.DataOffset + table->Start + tableOffset, frames * 8, starts)) return false;
    // Each frame's bytes run from its start to the next frame's start, or to compressed for the
    // last one. Starts must not decrease, and no frame may exceed 0x8000 + kLzxSlack = 0x9800;
    // starts 0 and 0x9000 pass.
    for (uint64_t i = 0; i < frames; ++i) {
        uint64_t from = U64(starts.data() + i * 8);
        uint64_t to = i + 1 < frames ? U64(starts.data() + (i + 1) * 8) : compressed;
        if (from > to || to - from > kLzxFrame + kLzxSlack) return false;
    }
    // Only here do compressed reads get a span: Read then allows objects within the first
    // uncompressed bytes.
    layout.CompressedSpan = uncompressed;
    return true;
}

TChmReader::~TChmReader() {
    if (FFile) chm_close(FFile);
}

namespace {
int CollectFile(chmFile*, chmUnitInfo* ui, void* context) {
    auto* files = static_cast<std::vector<std::string>*>(context);
    // strnlen stops at CHM_MAX_PATHLEN even when the name has no terminator.
    std::string path(ui->path, strnlen(ui->path, CHM_MAX_PATHLEN));
    // Internal objects start with "::", "#" or "$" after the root.
    if (path.size() > 1 && path[0] == '/' && path[1] != '#' && path[1] != '$' && path.back() != '/')
        files->push_back(path);
    // Returning success in place of continue ends the enumeration once kMaxTopics paths are kept.
    return files->size() < TChmReader::kMaxTopics ? CHM_ENUMERATOR_CONTINUE : CHM_ENUMERATOR_SUCCESS;
}
}  // namespace

bool TChmReader::Read(const std::string& path, std::string& bytes) const {
    bytes.clear();
    // Refused before reaching libchm: no open file, an empty path, or one longer than libchm's
    // path limit.
    if (!FFile || path.empty() || path.size() > CHM_MAX_PATHLEN) return false;
    chmUnitInfo ui{};
    if (chm_resolve_object(FFile, path.c_str(), &ui) != CHM_RESOLVE_SUCCESS) return false;
    // Objects over kMaxObjectBytes (64 MiB) are refused before any buffer is sized.
    if (ui.length > kMaxObjectBytes) return false;
    // libchm reads what the entry says; an entry past its section's end is damaged.
    if (ui.space == CHM_UNCOMPRESSED) {
        // Cannot wrap: FFile is set only after CheckChmLayout accepted DataOffset <= FFileSize.
        uint64_t room = FFileSize - FLayout.DataOffset;
        if (ui.start > room || ui.length > room - ui.start) return false;
    } else if (ui.start > FLayout.CompressedSpan || ui.length > FLayout.CompressedSpan - ui.start) {
        return false;
    }
    bytes.resize(static_cast<size_t>(ui.length));
    if (ui.length == 0) return true;
    LONGINT64 got = chm_retrieve_object(FFile, &ui, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                        static_cast<LONGINT64>(ui.length));
    // Zero or negative from libchm is failure, and bytes is left empty.
    if (got <= 0) {
        bytes.clear();
        return false;
    }
    // A short read shrinks bytes to what libchm returned.
    bytes.resize(static_cast<size_t>(got));
    return true;
}

void TChmReader::ReadSystem(std::string& contentsFile, std::string& home) const {
    std::string sys;
    if (!Read("/#SYSTEM", sys) || sys.size() < 4) return;
    size_t p = 4;  // the version
    // Each record is a 16-bit little-endian code and length, then the value; a length running past
    // the end stops the scan.
    while (p + 4 <= sys.size()) {
        unsigned code = static_cast<unsigned char>(sys[p]) | static_cast<unsigned char>(sys[p + 1]) << 8;
        size_t len = static_cast<unsigned char>(sys[p + 2]) | static_cast<unsigned char>(sys[p + 3]) << 8;
        p += 4;
        if (len > sys.size() - p) break;
        std::string value = sys.substr(p, len);
        // Values are cut at their first NUL byte.
        value.resize(strnlen(value.c_str(), value.size()));
        // Code 0 gives the contents file and code 2 the start page; only the first of each is
        // kept.
        if (code == 0 && contentsFile.empty()) contentsFile = value;
        if (code == 2 && home.empty()) home = value;
        p += len;
    }
}

bool TChmReader::Open(const std::string& path, std::string& error) {
    // All state is reset first, so a failed Open leaves the reader closed (IsOpen false) with no
    // files, contents or home page.
    if (FFile) chm_close(FFile);
    FFile = nullptr;
    FFiles.clear();
    FContents.clear();
    FHome.clear();
    FFileSize = 0;
    FLayout = TChmLayout{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "the help file cannot be read";
        return false;
    }
    struct stat st {};
    bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (sound) {
        FFileSize = static_cast<uint64_t>(st.st_size);
        // On failure CheckChmLayout writes its own reason into error.
        sound = CheckChmLayout(fd, FFileSize, FLayout, error);
    } else {
        error = "not a compiled help file";
    }
    // libchm opens the same file through this descriptor, so what was checked is what it reads.
    if (sound) FFile = chm_open(("/proc/self/fd/" + std::to_string(fd)).c_str());
    ::close(fd);
    if (!sound) return false;
    if (!FFile) {
        error = "not a compiled help file";
        return false;
    }
    // Files are listed before the fallbacks below, which search them for a .hhc file and a first
    // page.
    chm_enumerate(FFile, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, CollectFile, &FFiles);
    std::string contentsFile, home;
    ReadSystem(contentsFile, home);
    // The contents name from #SYSTEM is made absolute; without one, the first listed file ending
    // in ".hhc" is used.
    std::string contentsPath = contentsFile.empty() ? std::string() : ResolveChmLink("/", contentsFile);
    if (contentsPath.empty()) {
        auto it =
            std::find_if(FFiles.begin(), FFiles.end(), [](const std::string& f) { return EndsWith(Lower(f), ".hhc"); });
        if (it != FFiles.end()) contentsPath = *it;
    }
    std::string sitemap;
    // A missing or unreadable sitemap leaves Contents empty without failing Open.
    if (!contentsPath.empty() && Read(contentsPath, sitemap)) FContents = ParseChmSitemap(sitemap);
    FHome = home.empty() ? std::string() : ResolveChmLink("/", home);
    std::string probe;
    // The named start page must also be readable; otherwise the first topic with a path is taken,
    // then the first .htm or .html file.
    if (FHome.empty() || !Read(FHome, probe)) {
        FHome.clear();
        for (const TChmTopic& t : FContents) {
            if (!t.Local.empty()) {
                FHome = t.Local;
                break;
            }
        }
    }
    if (FHome.empty()) {
        auto it = std::find_if(FFiles.begin(), FFiles.end(), IsPage);
        if (it != FFiles.end()) FHome = *it;
    }
    // Fails only when the file offers no start page, topic path or page at all.
    if (FHome.empty()) {
        error = "the help file holds no page";
        return false;
    }
    return true;
}

}  // namespace zt
