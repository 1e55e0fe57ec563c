// The view table (every type the file manager or the viewer selection hands over has a view or a
// notice), the converters around Ghostscript and caj2pdf, the help-file reader and the view job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/filetype.h"
#include "common/unicode.h"
#include "files/file_manager.h"
#include "platform/owner_executor.h"
#include "preview/chm_reader.h"
#include "preview/html_text.h"
#include "preview/office_convert.h"
#include "preview/preview_select.h"
#include "preview/view_job.h"
#include "preview/viewer_table.h"
#include "view_fixtures.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Makes an empty folder under the system temp folder, named from the process id and a per-process
// counter so that several TempDir objects in one run never share a folder. It is removed with its
// contents when the object is destroyed.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("zt-view-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        fs::remove_all(path_, ec);
    }
    // Joins a name onto the folder and returns it as a string, so fixtures can write `dir /
    // "a.chm"` and pass the result straight to the string-taking functions under test.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
    // Counts folders made in this process; its value goes into each folder name.
    static inline int n_ = 0;
};

// Reads the whole file in binary. A file that cannot be opened gives an empty string instead of an
// error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects every extension that can reach a view: the client preview list, the extensions the
// built-in window takes, and the engineering model types. Each must be in the table, and each one
// whose family is Notice must have a non-empty notice in Chinese and in English. The table itself
// may not repeat an extension or hold one in upper case.
TEST(ViewerTable, EveryHandedOverTypeHasAViewOrANoticeInBothLanguages) {
    std::set<std::string> handed(ClientPreviewExts().begin(), ClientPreviewExts().end());
    for (const std::string& e : BuiltinWindowExtensions()) handed.insert(e);
    for (const char* e :
         {"asm", "dwg", "dxf", "pcl", "plt", "prn", "prt", "easm", "sldasm", "slddrw", "sldprt", "step"})
        handed.insert(e);  // the model types that reach the engineering-viewer rule
    const TPreviewTexts cn = TPreviewTexts::For(HSL_CN), en = TPreviewTexts::For(HSL_ENG);
    for (const std::string& ext : handed) {
        EXPECT_TRUE(ViewerTableHas(ext)) << ext << " is not in the view table";
        if (ViewerFamilyFor(ext) == TViewFamily::Notice) {
            EXPECT_FALSE(NoViewerNotice(ext, cn).empty()) << ext;
            EXPECT_FALSE(NoViewerNotice(ext, en).empty()) << ext;
        }
    }
    std::set<std::string> seen;
    for (const TViewerEntry& e : ViewerTable()) {
        // set::insert reports false in .second when the extension was already seen, which flags a
        // duplicate row.
        EXPECT_TRUE(seen.insert(e.Ext).second) << e.Ext << " is in the table twice";
        EXPECT_EQ(e.Ext, AsciiLower(e.Ext));
    }
}

TEST(ViewerTable, FamiliesAndNotices) {
    const TPreviewTexts t = TPreviewTexts::For(HSL_ENG);
    struct {
        const char* ext;
        TViewFamily family;
    } views[] = {
        {"cdr", TViewFamily::LibreOffice}, {"csv", TViewFamily::LibreOffice}, {"pub", TViewFamily::LibreOffice},
        {"wpd", TViewFamily::LibreOffice}, {"vsd", TViewFamily::Office},      {"eps", TViewFamily::PostScript},
        {"prn", TViewFamily::PostScript},  {"chm", TViewFamily::Chm},         {"kdh", TViewFamily::Caj},
        {"webp", TViewFamily::Image},      {"cpp", TViewFamily::Text},        {"mht", TViewFamily::SavedPage},
        {"mpp", TViewFamily::Notice},      {"zzq", TViewFamily::Notice},
    };
    for (const auto& v : views) EXPECT_EQ(ViewerFamilyFor(v.ext), v.family) << v.ext;
    EXPECT_EQ(NoViewerNotice("mpp", t), t.NeedProject);
    EXPECT_EQ(NoViewerNotice("gd", t), t.NeedSursen);
    EXPECT_EQ(NoViewerNotice("caj", t), t.NeedCaj);
    EXPECT_EQ(NoViewerNotice("sldprt", t), t.EngineeringNotice);
    EXPECT_EQ(NoViewerNotice("zzq", t), t.EngineeringNotice);
    // With the third argument true, prn gets the PCL notice instead of a PostScript view. This is
    // the case a printer file turns out to hold no PostScript.
    EXPECT_EQ(NoViewerNotice("prn", t, true), t.PclNotice);
}

// A file counts as PostScript when it starts with the text header or the binary EPS header, or
// when a PJL preamble switches the language to POSTSCRIPT. A PJL switch to PCL, a bare PCL job, a
// PDF and empty input do not count.
TEST(PageConvert, PostScriptIsToldFromPrinterLanguages) {
    struct {
        std::string head;
        bool ps;
    } cases[] = {
        {"%!PS-Adobe-3.0\n", true},
        {"\xC5\xD0\xD3\xC6\x20\x00\x00\x00", true},  // binary EPS header
        {"\x1B%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n%!PS\n", true},
        {"\x1B%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1B"
         "E",
         false},
        {test::PclJobBytes(), false},
        {"", false},
        {"%PDF-1.7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPostScriptData(c.head), c.ps) << c.head;
}

TEST(PageConvert, GhostscriptMakesPdfUnderSaferAndLimits) {
    // The conversion needs a gs binary on the PATH; without one the test is skipped, not failed.
    if (FindProgramOnPath("gs").empty()) GTEST_SKIP() << "Ghostscript is not installed";
    TempDir dir;
    std::string ps = dir / "two.ps", pdf = dir / "two.pdf", error;
    test::WriteFixture(ps, test::PostScriptText(2));
    ASSERT_TRUE(PostScriptToPdf(ps, pdf, false, error)) << error;
    EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");

    std::string eps = dir / "d.eps";
    test::WriteFixture(eps, test::EpsText());
    ASSERT_TRUE(PostScriptToPdf(eps, pdf, true, error)) << error;
    // The MediaBox matches the BoundingBox written by EpsText, so the third argument true crops
    // the page to the drawing.
    EXPECT_NE(ReadAll(pdf).find("/MediaBox [0 0 300 200]"), std::string::npos);  // cropped to its box

    // The document may neither read other files nor write any, not even in the shared temporary
    // folder (the output goes to a folder of its own, as the window's does).
    fs::create_directories(dir / "out");
    // The output goes into its own sub-folder, apart from the input files and the secret.
    pdf = dir / "out/one.pdf";
    std::string secret = dir / "secret.txt", stolen = dir / "stolen.txt";
    test::WriteFixture(secret, "secret\n");
    // This document opens the secret file with the PostScript file operator and prints what it
    // reads. The conversion must fail and leave no PDF.
    test::WriteFixture(dir / "read.ps", "%!PS\n(" + secret + ") (r) file 100 string readstring pop show showpage\n");
    EXPECT_FALSE(PostScriptToPdf(dir / "read.ps", pdf, false, error));
    EXPECT_FALSE(fs::exists(pdf));
    // One write target lies inside the test folder and one in the shared system temp folder.
    // Neither may be created.
    for (const std::string& target : {stolen, fs::temp_directory_path().string() + "/zt-view-stolen.txt"}) {
        test::WriteFixture(dir / "write.ps", "%!PS\n(" + target + ") (w) file (x) writestring showpage\n");
        EXPECT_FALSE(PostScriptToPdf(dir / "write.ps", pdf, false, error));
        EXPECT_FALSE(fs::exists(target)) << target;
    }

    // A document that never ends is stopped by the time limit, and at once by cancel.
    test::WriteFixture(dir / "loop.ps", "%!PS\n{ 1 pop } loop\n");
    TPageConvertOptions o;
    // A 1.5 s limit against an endless loop. The check below allows up to 10 s so that a slow gs
    // start does not fail the test.
    o.TimeoutMs = 1500;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    EXPECT_EQ(error, "conversion took longer than the time limit");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    std::atomic<bool> cancel{false};
    o.TimeoutMs = 60000;
    o.Cancel = &cancel;
    // The cancel flag is set after 300 ms while the time limit is 60 s, so only the flag can end
    // this run.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    stopper.join();
    EXPECT_EQ(error, "conversion cancelled");
    // The CPU limit ends it as well when the clock would not.
    o.Cancel = nullptr;
    // With no flag and a 60 s clock, the one-second CPU limit is what stops gs. That case is
    // reported as a Ghostscript failure, not as a timeout.
    o.Limits.CpuSeconds = 1;
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    EXPECT_EQ(error, "Ghostscript failed (status -1)");
}

TEST(PageConvert, CajGoesThroughTheProgramOnThePathOnly) {
    TempDir dir;
    std::string pdf = dir / "out.pdf", error;
    TPageConvertOptions o;
    // A program path that does not exist must make the conversion fail instead of falling back to
    // another copy.
    o.Program = dir / "missing-caj2pdf";
    EXPECT_FALSE(CajToPdf(dir / "a.caj", pdf, error, o));
    // A stand-in that records its arguments and writes a PDF where -o says.
    std::string fake = dir / "caj2pdf";
    // The script saves its arguments and writes a PDF to its fourth argument. For the call
    // "convert <in> -o <out>", the fourth argument is the output path.
    test::WriteFixture(fake, "#!/bin/sh\necho \"$@\" > '" + (dir / "args") + "'\nprintf '%%PDF-1.4 fake' > \"$4\"\n");
    ::chmod(fake.c_str(), 0755);
    o.Program = fake;
    ASSERT_TRUE(CajToPdf(dir / "a.caj", pdf, error, o)) << error;
    EXPECT_EQ(ReadAll(dir / "args"), "convert " + (dir / "a.caj") + " -o " + pdf + "\n");
    // The file keeps its executable mode when it is rewritten, so this run reaches the script, and
    // its exit code 3 must appear in the error.
    test::WriteFixture(fake, "#!/bin/sh\nexit 3\n");
    EXPECT_FALSE(CajToPdf(dir / "a.caj", pdf, error, o));
    EXPECT_NE(error.find("status 3"), std::string::npos) << error;
}

// Topics come from text/sitemap objects only; the "text/site properties" object is skipped. A
// Local value gains a leading slash and loses its fragment, and the depth follows the UL nesting.
// A topic with no Local keeps an empty path, and the trailing unclosed object tag adds nothing.
TEST(ChmReader, SitemapNestingNamesAndEntities) {
    std::string gbName = "\xBC\xF2\xBD\xE9";  // "简介" in GB18030
    std::string hhc = "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + gbName +
                      "\"><param name=\"Local\" value=\"a/intro.htm#x\"></OBJECT><UL><LI><object type='text/sitemap'>"
                      "<param name=Name value='A &amp; B'><param name=\"Local\" value=\"../../b.htm\"></object></UL>"
                      "<LI><object type=\"text/site properties\"><param name=\"Name\" value=\"skip\"></object>"
                      "<LI><object type=\"text/sitemap\"><param name=\"Name\" value=\"Heading\"></object></UL><object";
    std::vector<TChmTopic> t = ParseChmSitemap(hhc);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].Name, "简介");
    EXPECT_EQ(t[0].Local, "/a/intro.htm");
    EXPECT_EQ(t[0].Depth, 0);
    EXPECT_EQ(t[1].Name, "A & B");
    EXPECT_EQ(t[1].Local, "/b.htm");  // ".." never climbs above the root
    EXPECT_EQ(t[1].Depth, 1);
    EXPECT_EQ(t[2].Local, "");
    // The second argument bounds the result: with 1, only one of the three topics comes back.
    EXPECT_EQ(ParseChmSitemap(hhc, 1).size(), 1u);
}

// Pictures the view will not load become their alt text; everything else is left as it was.
TEST(HtmlText, UnshownImagesBecomeTheirAltText) {
    // Only "cid:logo" counts as loadable. Every other img tag is replaced by its alt text,
    // HTML-escaped, or by nothing when it has no alt. Tags whose name merely starts with "img" and
    // unclosed tags are left as they were. An unquoted alt value ends at the first space, so the
    // later quote and > stay plain text.
    auto shown = [](const std::string& src) { return src == "cid:logo"; };
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>a<img src=\"cid:logo\">b</p>", "<p>a<img src=\"cid:logo\">b</p>"},
        {"<p>a<IMG SRC='http://x/t.png' ALT='Logo'>b</p>", "<p>aLogob</p>"},
        {"<img src=http://x/t.png/>", ""},
        {"<img alt=\"<b>x</b>\" src=\"y\">", "&lt;b&gt;x&lt;/b&gt;"},
        {"<imgx src=\"y\"><image src=\"y\">", "<imgx src=\"y\"><image src=\"y\">"},
        {"<img src=\"y\"", "<img src=\"y\""},  // an unclosed tag is text
        {"<img alt=it's src=y>text 'quoted'>", "it'stext 'quoted'>"},
    };
    for (const auto& c : cases) EXPECT_EQ(DropUnshownImages(c.in, shown), c.out) << c.in;
}

// A link is resolved against the page's folder with its query and fragment dropped. Backslashes
// count as slashes, and ".." stops at the root. ms-its and mk:@MSITStore links keep the part after
// "::". Other schemes and a bare fragment give an empty string, meaning no page in the archive.
TEST(ChmReader, LinksStayInsideTheArchive) {
    struct {
        const char* page;
        const char* link;
        const char* out;
    } cases[] = {
        {"/a/b.htm", "c.htm", "/a/c.htm"},
        {"/a/b.htm", "../img/x.png?v=1", "/img/x.png"},
        {"/a/b.htm", "/top.htm#s", "/top.htm"},
        {"/a/b.htm", "..\\..\\..\\etc\\passwd", "/etc/passwd"},
        {"/a/b.htm", "ms-its:help.chm::/x/y.htm", "/x/y.htm"},
        {"/a/b.htm", "mk:@MSITStore:C:\\h.chm::/z.htm", "/z.htm"},
        {"/a/b.htm", "http://example.com/p.htm", ""},
        {"/a/b.htm", "javascript:alert(1)", ""},
        {"/a/b.htm", "file:///etc/passwd", ""},
        {"/a/b.htm", "#only-a-fragment", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveChmLink(c.page, c.link), c.out) << c.link;
}

TEST(ChmReader, CompiledHelpFilePagesContentsAndStartPage) {
    TempDir dir;
    std::string chm = dir / "help.chm";
    // MakeChm fails when chmcmd is missing, and the test is then skipped.
    if (!test::MakeChm(dir / "src", chm)) GTEST_SKIP() << "chmcmd is not installed";
    TChmReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(chm, error)) << error;
    // The home page comes from the Default topic of the project file, with a leading slash added.
    EXPECT_EQ(reader.HomePage(), "/intro.htm");
    ASSERT_EQ(reader.Contents().size(), 2u);
    EXPECT_EQ(reader.Contents()[0].Name, "简介");
    // The &amp; in the contents file is decoded.
    EXPECT_EQ(reader.Contents()[1].Name, "Second & last");
    EXPECT_EQ(reader.Contents()[1].Local, "/sub/page2.htm");
    EXPECT_EQ(reader.Contents()[1].Depth, 1);
    std::string page;
    ASSERT_TRUE(reader.Read("/sub/page2.htm", page));
    EXPECT_NE(page.find("Second page"), std::string::npos);
    EXPECT_FALSE(reader.Read("/nothing.htm", page));
    EXPECT_FALSE(reader.Read("", page));

    // Not a help file, an empty file and a truncated one: refused, no crash.
    test::WriteFixture(dir / "bad.chm", "ITSF but nothing else");
    test::WriteFixture(dir / "empty.chm", "");
    std::string bytes = ReadAll(chm);
    test::WriteFixture(dir / "cut.chm", bytes.substr(0, bytes.size() / 3));
    // Text with only the signature, an empty file and a missing file must each be refused by Open.
    for (const char* name : {"bad.chm", "empty.chm", "missing.chm"}) {
        TChmReader bad;
        EXPECT_FALSE(bad.Open(dir / name, error)) << name;
    }
    TChmReader cut;
    // A file cut to a third of its length may or may not open. If it does, reading every listed
    // file must end without a crash; no result is checked.
    if (cut.Open(dir / "cut.chm", error)) {
        for (const std::string& f : cut.Files()) cut.Read(f, page);
    }
}

// A small help file built byte by byte: the headers, directory chunks and sections that libchm
// reads, so each test case can damage exactly one of them.
class TChmBuilder {
public:
    // One object of the archive. Start and Length are written into the directory as given; -1 lets
    // Build use the offset and size Bytes gets in the plain section.
    struct Entry {
        std::string Name;
        std::string Bytes;  // laid out in the plain section
        uint64_t Space = 0;
        int64_t Start = -1, Length = -1;  // -1: where and how long Bytes is
    };
    // The real chunk size, 512 bytes, used for padding each chunk.
    uint32_t ChunkLen = 0x200;
    // Lets a case declare a chunk size in the header that differs from the bytes actually laid
    // out.
    uint32_t DeclaredChunkLen = 0;  // the chunk size the header gives; 0: ChunkLen
    // Root and First are the index and first listing chunk numbers written into the directory
    // header; -1 means no index chunk.
    int32_t Root = -1, First = 0;
    // When empty, Build makes a single listing chunk of all Entries sorted by name. When set,
    // these chunks are used as they are and Entries only supply the data.
    std::vector<std::string> Chunks;  // whole chunks, each ChunkLen bytes; empty: one listing of Entries
    std::vector<Entry> Entries;

    // A sound file: one page and an empty but well-formed compressed section.
    TChmBuilder() {
        // The page the tests read back and the home page that Open finds. The other three objects
        // make a compressed section that exists but holds nothing.
        Entries.push_back({"/a.htm", "<html><body>Only page</body></html>"});
        Entries.push_back(
            {"::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
             "InstanceData/ResetTable",
             U32(2) + U32(1) + U32(8) + U32(0x28) + U64(0) + U64(0) + U64(0x8000) + U64(0)});
        Entries.push_back({"::DataSpace/Storage/MSCompressed/Content", ""});
        Entries.push_back({"::DataSpace/Storage/MSCompressed/ControlData", Control(2, 2, 1)});
    }
    static std::string U32(uint32_t v) {
        std::string s;
        // Little-endian, low byte first: 0x01020304 gives 04 03 02 01.
        for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
        return s;
    }
    static std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }
    static std::string Cword(uint64_t v) {
        // Big-endian groups of 7 bits, with the high bit set on every byte but the last. For 300:
        // the low group is 0x2C, then 300>>7 is 2, giving the bytes 0x82 0x2C.
        std::string s(1, static_cast<char>(v & 0x7f));
        while (v >>= 7) s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        return s;
    }
    static std::string Control(uint32_t resetInterval, uint32_t window, uint32_t perReset) {
        // Seven 32-bit words, 28 bytes. The damage cases change the three given values or cut it
        // short.
        return U32(6) + "LZXC" + U32(2) + U32(resetInterval) + U32(window) + U32(perReset) + U32(0);
    }
    // Returns a reference to the Bytes of the first entry whose name ends with tail, so a case can
    // edit an object in place. It throws when no entry matches.
    std::string& Object(const std::string& tail) {
        for (Entry& e : Entries)
            if (e.Name.size() >= tail.size() && e.Name.compare(e.Name.size() - tail.size(), tail.size(), tail) == 0)
                return e.Bytes;
        throw std::logic_error("no object " + tail);
    }
    // A chunk of the given kind ("PMGL" with its next chunk, or "PMGI") around entry bytes.
    std::string Listing(const std::string& body, int32_t next) const {
        // A listing chunk also carries the number of the next listing chunk; -1 ends the chain.
        // The damage cases point it back at itself or at another chunk.
        return Chunk("PMGL", U32(0) + U32(~0u) + U32(static_cast<uint32_t>(next)), body);
    }
    std::string Index(const std::string& body) const { return Chunk("PMGI", "", body); }
    std::string Chunk(const std::string& sig, const std::string& rest, const std::string& body) const {
        // The free-space word counts what is left after the 8-byte signature and size, the extra
        // fields and the body. For a listing with a 30-byte body: 8 + 12 + 30 = 50, so 462 is
        // written, and zero padding fills the chunk to 512.
        size_t used = 8 + rest.size() + body.size();
        std::string c = sig + U32(static_cast<uint32_t>(ChunkLen - used)) + rest + body;
        c.resize(ChunkLen, '\0');
        return c;
    }
    // A directory entry: name length, name, section, start and length, each as a Cword. Start and
    // Length must already be non-negative here.
    static std::string EntryBytes(const Entry& e) {
        return Cword(e.Name.size()) + e.Name + Cword(e.Space) + Cword(static_cast<uint64_t>(e.Start)) +
               Cword(static_cast<uint64_t>(e.Length));
    }
    std::string Build() {
        std::string data;
        std::vector<Entry> laid = Entries;
        for (Entry& e : laid) {
            // Offsets follow the order of Entries; the sort below only orders the listing, not the
            // data.
            if (e.Start < 0) e.Start = static_cast<int64_t>(data.size());
            if (e.Length < 0) e.Length = static_cast<int64_t>(e.Bytes.size());
            data += e.Bytes;
        }
        std::vector<std::string> chunks = Chunks;
        if (chunks.empty()) {
            std::sort(laid.begin(), laid.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
            std::string body;
            for (const Entry& e : laid) body += EntryBytes(e);
            chunks.push_back(Listing(body, -1));
        }
        // The directory header is 0x54 bytes, the same length as the second word it declares, and
        // the chunks follow it at once.
        std::string dir = "ITSP" + U32(1) + U32(0x54) + U32(10) + U32(DeclaredChunkLen ? DeclaredChunkLen : ChunkLen) +
                          U32(2) + U32(1) + U32(static_cast<uint32_t>(Root)) + U32(static_cast<uint32_t>(First)) +
                          U32(~0u) + U32(static_cast<uint32_t>(chunks.size())) + U32(~0u) + U32(0x409) +
                          std::string(32, '\0');
        for (const std::string& c : chunks) dir += c;
        // The file header built below is 0x60 bytes long, so the directory starts right after it.
        // The data starts after the directory: with one 512-byte chunk, at 0x60 + 0x54 + 0x200 =
        // 0x2B4.
        uint64_t dirOffset = 0x60;
        std::string head = "ITSF" + U32(3) + U32(0x60) + U32(1) + U32(0) + U32(0x409) + std::string(32, '\0') + U64(0) +
                           U64(0) + U64(dirOffset) + U64(dir.size()) + U64(dirOffset + dir.size());
        return head + dir + data;
    }
};

// The builder's default output must open and read like a real file, which proves each damage case
// below fails because of its own damage alone.
TEST(ChmReader, HandBuiltFileOpensAndReads) {
    TempDir dir;
    test::WriteFixture(dir / "a.chm", TChmBuilder().Build());
    TChmReader reader;
    std::string error, page;
    ASSERT_TRUE(reader.Open(dir / "a.chm", error)) << error;
    EXPECT_EQ(reader.HomePage(), "/a.htm");
    ASSERT_TRUE(reader.Read("/a.htm", page));
    EXPECT_EQ(page, "<html><body>Only page</body></html>");
}

// Headers that made libchm loop for ever, allocate gigabytes, read outside a chunk or divide by
// zero: each is refused before libchm sees it, in bounded time and memory.
TEST(ChmReader, DamagedHeadersAreRefused) {
    using B = TChmBuilder;
    struct Case {
        const char* what;
        std::function<void(B&)> damage;
    } cases[] = {
        // The input the fuzzer found: the only listing chunk names itself as the next one.
        {"chunk that follows itself",
         [](B& b) {
             // The single listing chunk gives chunk 0, itself, as the next one.
             b.Chunks = {b.Listing(B::EntryBytes({"/a.htm", "", 0, 0, 1}), 0)};
         }},
        {"two chunks in a ring",
         [](B& b) {
             // Chunk 0 leads to chunk 1, and chunk 1 leads back to chunk 0.
             b.Chunks = {b.Listing(B::EntryBytes({"/a.htm", "", 0, 0, 1}), 1), b.Listing("", 0)};
         }},
        {"index that leads back to itself",
         [](B& b) {
             // The index chunk is the root, and its one entry names "/" and points to chunk 1, the
             // index itself.
             b.Chunks = {b.Listing(B::EntryBytes({"/a.htm", "", 0, 0, 1}), -1),
                         b.Index(B::Cword(1) + "/" + B::Cword(1))};
             b.Root = 1;
         }},
        {"chunk size of 2 GiB", [](B& b) { b.DeclaredChunkLen = 0x80000000u; }},
        {"chunk smaller than its header", [](B& b) { b.DeclaredChunkLen = 0x10; }},
        {"name running past the chunk",
         [](B& b) {
             // The name length 500 claims more bytes than the chunk has left after the entry
             // starts.
             std::string c = b.Listing(B::Cword(500), -1);
             b.Chunks = {c};
         }},
        {"empty name", [](B& b) { b.Chunks = {b.Listing(B::Cword(0) + B::Cword(0) + B::Cword(0) + B::Cword(0), -1)}; }},
        {"unknown section", [](B& b) { b.Entries[0].Space = 7; }},
        {"head chunk past the directory", [](B& b) { b.First = 5; }},
        {"frame size of 2 GiB", [](B& b) { b.Object("ResetTable").replace(0x20, 8, B::U64(0x80000000u)); }},
        {"no windows per reset", [](B& b) { b.Object("ControlData") = B::Control(2, 2, 0); }},
        {"window that is no power of two", [](B& b) { b.Object("ControlData") = B::Control(3, 3, 1); }},
        {"control data too short", [](B& b) { b.Object("ControlData").resize(8); }},
        {"frame table past its object", [](B& b) { b.Object("ResetTable").replace(4, 4, B::U32(1000)); }},
        {"compressed size past the content", [](B& b) { b.Object("ResetTable").replace(0x18, 8, B::U64(1 << 20)); }},
        {"more text than frames", [](B& b) { b.Object("ResetTable").replace(0x10, 8, B::U64(1ull << 40)); }},
        {"two reset tables", [](B& b) { b.Entries.push_back(b.Entries[1]); }},
        {"object past the end of the file", [](B& b) { b.Entries[2].Length = 1 << 20; }},
    };
    TempDir dir;
    // Each case starts from a sound builder and damages one thing. Open must refuse it and give a
    // reason.
    for (const Case& c : cases) {
        B b;
        c.damage(b);
        test::WriteFixture(dir / "d.chm", b.Build());
        TChmReader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(dir / "d.chm", error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// An entry that reaches past its section reads as nothing; the others still read.
TEST(ChmReader, ObjectsPastTheirSectionReadAsNothing) {
    TChmBuilder b;
    // This length runs far past the plain section's data, and the second entry points into the
    // compressed section, which is empty. Open still succeeds.
    b.Entries.push_back({"/long.htm", "", 0, 0, 1 << 20});
    b.Entries.push_back({"/packed.htm", "", 1, 0, 4096});  // the compressed section holds no text
    TempDir dir;
    test::WriteFixture(dir / "a.chm", b.Build());
    TChmReader reader;
    std::string error, bytes;
    ASSERT_TRUE(reader.Open(dir / "a.chm", error)) << error;
    EXPECT_FALSE(reader.Read("/long.htm", bytes));
    EXPECT_FALSE(reader.Read("/packed.htm", bytes));
    EXPECT_TRUE(reader.Read("/a.htm", bytes));
}

// Work runs on another thread. Its result is posted to the owner executor and delivered only when
// Pump runs on this thread. A job that is cancelled never delivers its end.
TEST(ViewJob, EndReachesTheOwnerThreadUnlessCancelled) {
    platform::TQueueExecutor owner;
    const auto ownerThread = std::this_thread::get_id();
    {
        TViewJob job(owner);
        std::thread::id ranOn, endedOn;
        TViewResult got;
        job.Start(
            [&](const std::atomic<bool>&) {
                ranOn = std::this_thread::get_id();
                TViewResult r;
                r.Ok = true;
                r.Path = "out.pdf";
                return r;
            },
            [&](const TViewResult& r) {
                endedOn = std::this_thread::get_id();
                got = r;
            });
        // Pumps in 50 ms steps, up to about 5 s, until the end callback has filled the result.
        for (int i = 0; i < 100 && got.Path.empty(); ++i) owner.Pump(50);
        EXPECT_TRUE(got.Ok);
        EXPECT_EQ(got.Path, "out.pdf");
        EXPECT_NE(ranOn, ownerThread);
        EXPECT_EQ(endedOn, ownerThread);
        // The job stops counting as running once its end has been delivered.
        EXPECT_FALSE(job.Running());
    }
    {
        // A failing work ends with its reason; a cancelled one waits for its flag and reports nothing.
        TViewJob job(owner);
        TViewResult got;
        // An exception thrown by the work becomes a result with Ok false and the exception's
        // message as the Error; the same job object is then started again.
        job.Start([](const std::atomic<bool>&) -> TViewResult { throw std::runtime_error("broken file"); },
                  [&](const TViewResult& r) { got = r; });
        for (int i = 0; i < 100 && got.Error.empty(); ++i) owner.Pump(50);
        EXPECT_FALSE(got.Ok);
        EXPECT_EQ(got.Error, "broken file");

        bool ended = false;
        job.Start(
            [](const std::atomic<bool>& cancel) {
                while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return TViewResult{};
            },
            [&](const TViewResult&) { ended = true; });
        EXPECT_TRUE(job.Running());
        job.Cancel();
        // A pump after Cancel would deliver an end that had been queued, so both checks show the
        // cancelled work reported nothing and the job is no longer running.
        owner.Pump(100);
        EXPECT_FALSE(ended);
        EXPECT_FALSE(job.Running());
    }
}

}  // namespace
}  // namespace zt
