// The view table (every type the file manager or the viewer selection hands over has a view or a
// notice), the converters around Ghostscript and caj2pdf, the help-file reader and the view job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/filetype.h"
#include "common/unicode.h"
#include "files/file_manager.h"
#include "platform/owner_executor.h"
#include "preview/chm_reader.h"
#include "preview/office_convert.h"
#include "preview/preview_select.h"
#include "preview/view_job.h"
#include "preview/viewer_table.h"
#include "view_fixtures.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("zt-view-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
    static inline int n_ = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    EXPECT_EQ(NoViewerNotice("prn", t, true), t.PclNotice);
}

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
    if (FindProgramOnPath("gs").empty()) GTEST_SKIP() << "Ghostscript is not installed";
    TempDir dir;
    std::string ps = dir / "two.ps", pdf = dir / "two.pdf", error;
    test::WriteFixture(ps, test::PostScriptText(2));
    ASSERT_TRUE(PostScriptToPdf(ps, pdf, false, error)) << error;
    EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");

    std::string eps = dir / "d.eps";
    test::WriteFixture(eps, test::EpsText());
    ASSERT_TRUE(PostScriptToPdf(eps, pdf, true, error)) << error;
    EXPECT_NE(ReadAll(pdf).find("/MediaBox [0 0 300 200]"), std::string::npos);  // cropped to its box

    // The document may neither read other files nor write any, not even in the shared temporary
    // folder (the output goes to a folder of its own, as the window's does).
    fs::create_directories(dir / "out");
    pdf = dir / "out/one.pdf";
    std::string secret = dir / "secret.txt", stolen = dir / "stolen.txt";
    test::WriteFixture(secret, "secret\n");
    test::WriteFixture(dir / "read.ps", "%!PS\n(" + secret + ") (r) file 100 string readstring pop show showpage\n");
    EXPECT_FALSE(PostScriptToPdf(dir / "read.ps", pdf, false, error));
    EXPECT_FALSE(fs::exists(pdf));
    for (const std::string& target : {stolen, fs::temp_directory_path().string() + "/zt-view-stolen.txt"}) {
        test::WriteFixture(dir / "write.ps", "%!PS\n(" + target + ") (w) file (x) writestring showpage\n");
        EXPECT_FALSE(PostScriptToPdf(dir / "write.ps", pdf, false, error));
        EXPECT_FALSE(fs::exists(target)) << target;
    }

    // A document that never ends is stopped by the time limit, and at once by cancel.
    test::WriteFixture(dir / "loop.ps", "%!PS\n{ 1 pop } loop\n");
    TPageConvertOptions o;
    o.TimeoutMs = 1500;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    EXPECT_EQ(error, "conversion took longer than the time limit");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    std::atomic<bool> cancel{false};
    o.TimeoutMs = 60000;
    o.Cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    stopper.join();
    EXPECT_EQ(error, "conversion cancelled");
    // The CPU limit ends it as well when the clock would not.
    o.Cancel = nullptr;
    o.Limits.CpuSeconds = 1;
    EXPECT_FALSE(PostScriptToPdf(dir / "loop.ps", pdf, false, error, o));
    EXPECT_EQ(error, "Ghostscript failed (status -1)");
}

TEST(PageConvert, CajGoesThroughTheProgramOnThePathOnly) {
    TempDir dir;
    std::string pdf = dir / "out.pdf", error;
    TPageConvertOptions o;
    o.Program = dir / "missing-caj2pdf";
    EXPECT_FALSE(CajToPdf(dir / "a.caj", pdf, error, o));
    // A stand-in that records its arguments and writes a PDF where -o says.
    std::string fake = dir / "caj2pdf";
    test::WriteFixture(fake, "#!/bin/sh\necho \"$@\" > '" + (dir / "args") + "'\nprintf '%%PDF-1.4 fake' > \"$4\"\n");
    ::chmod(fake.c_str(), 0755);
    o.Program = fake;
    ASSERT_TRUE(CajToPdf(dir / "a.caj", pdf, error, o)) << error;
    EXPECT_EQ(ReadAll(dir / "args"), "convert " + (dir / "a.caj") + " -o " + pdf + "\n");
    test::WriteFixture(fake, "#!/bin/sh\nexit 3\n");
    EXPECT_FALSE(CajToPdf(dir / "a.caj", pdf, error, o));
    EXPECT_NE(error.find("status 3"), std::string::npos) << error;
}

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
    EXPECT_EQ(ParseChmSitemap(hhc, 1).size(), 1u);
}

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
    if (!test::MakeChm(dir / "src", chm)) GTEST_SKIP() << "chmcmd is not installed";
    TChmReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(chm, error)) << error;
    EXPECT_EQ(reader.HomePage(), "/intro.htm");
    ASSERT_EQ(reader.Contents().size(), 2u);
    EXPECT_EQ(reader.Contents()[0].Name, "简介");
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
    for (const char* name : {"bad.chm", "empty.chm", "missing.chm"}) {
        TChmReader bad;
        EXPECT_FALSE(bad.Open(dir / name, error)) << name;
    }
    TChmReader cut;
    if (cut.Open(dir / "cut.chm", error)) {
        for (const std::string& f : cut.Files()) cut.Read(f, page);
    }
}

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
        for (int i = 0; i < 100 && got.Path.empty(); ++i) owner.Pump(50);
        EXPECT_TRUE(got.Ok);
        EXPECT_EQ(got.Path, "out.pdf");
        EXPECT_NE(ranOn, ownerThread);
        EXPECT_EQ(endedOn, ownerThread);
        EXPECT_FALSE(job.Running());
    }
    {
        // A failing work ends with its reason; a cancelled one waits for its flag and reports nothing.
        TViewJob job(owner);
        TViewResult got;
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
        owner.Pump(100);
        EXPECT_FALSE(ended);
        EXPECT_FALSE(job.Running());
    }
}

}  // namespace
}  // namespace zt
