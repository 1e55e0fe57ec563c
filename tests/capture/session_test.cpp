#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "capture/capture_session.h"
#include "capture/scanner.h"
#include "fakes.h"
#include "platform/owner_executor.h"
#include "temp_env.h"

// SANE's test backend keeps a few configuration strings until the process ends; they are not ours.
// (One definition for the whole test_capture binary.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane\n"; }

namespace zt {
namespace {

namespace fs = std::filesystem;

// SANE's own test backend, configured in a private folder.
class SaneSandbox {
public:
    explicit SaneSandbox(bool withTestBackend = true, const std::string& testConf =
                                                          "number_of_devices 1\nmode Color\nresolution 25\n"
                                                          "test-picture \"Color pattern\"\nbr_x 20.0\nbr_y 30.0\n") {
        // Kept loaded after SANE lets go of it, so that leak reports can name it.
        static void* keep = dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
        (void)keep;
        std::ofstream(conf.file("dll.conf")) << (withTestBackend ? "test\n" : "");
        std::ofstream(conf.file("test.conf")) << testConf;
    }
    // Whether SANE's test backend is installed here.
    static bool Available() { return fs::exists("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1"); }
    test::TempDir conf{"zt-sane"};
    test::ScopedEnv env{"SANE_CONFIG_DIR", conf.path()};
};

// The owner's thread is the test's: posted work waits until Drain().
struct PostQueue : platform::TQueueExecutor {
    void Drain() { Pump(0); }
};

TEST(CaptureScanner, SaneTestBackendFeederGivesItsPages) {
    SaneSandbox sane;
    test::TempDir pagesDir;
    PostQueue q;
    auto backend = OpenSaneBackend();
    ASSERT_NE(backend, nullptr);
    TCaptureSession s(pagesDir.path(), std::move(backend), nullptr, q);
    s.FillSources();
    ASSERT_EQ(s.Sources().size(), 1u);
    EXPECT_EQ(s.Sources()[0].Kind, SK_Scanner);
    EXPECT_EQ(s.Sources()[0].Device, "test:0");

    // With one source listed and none selected, acquiring picks it.
    TScanSettings set;
    std::string error;
    s.Select(0);
    ASSERT_TRUE(s.ReadScanSettings(set, error)) << error;
    EXPECT_EQ(set.Mode, "Color");
    ASSERT_FALSE(set.Sources.empty());
    std::string feeder;
    for (const auto& src : set.Sources)
        if (src.find("Feeder") != std::string::npos) feeder = src;
    ASSERT_FALSE(feeder.empty());
    s.FillSources();
    s.ScanSettings.Source = feeder;
    std::vector<size_t> added;
    int ended = -1;
    std::string endError;
    s.OnPageAdded = [&](size_t i) { added.push_back(i); };
    s.OnScanEnded = [&](int pages, const std::string& err) {
        ended = pages;
        endError = err;
    };
    ASSERT_EQ(s.Acquire(), TCaptureSession::TAcquire::Scanning);
    EXPECT_EQ(s.Selected(), 0);
    s.JoinScan();
    q.Drain();
    EXPECT_EQ(ended, 10) << endError;  // the test feeder runs empty after ten sheets
    EXPECT_TRUE(endError.empty()) << endError;
    ASSERT_EQ(s.Pages().Count(), 10u);
    EXPECT_EQ(added.size(), 10u);
    EXPECT_FALSE(s.Scanning());

    auto& p = s.Pages();
    EXPECT_EQ(p.Index(), 0);
    EXPECT_FALSE(p.CanUp());
    EXPECT_FALSE(p.Up());
    ASSERT_TRUE(p.CanDown());
    EXPECT_TRUE(p.Down());
    EXPECT_EQ(p.Index(), 1);
    EXPECT_TRUE(p.Up());
    EXPECT_EQ(p.Index(), 0);
    while (p.Down()) {
    }
    EXPECT_EQ(p.Index(), 9);
    EXPECT_FALSE(p.Down());
    EXPECT_GT(p.Current().Width, 10);
    EXPECT_TRUE(fs::exists(p.PagePath(9)));

    // A flat bed gives one page, and a new acquisition starts a fresh page set.
    s.ScanSettings = {};
    s.ScanSettings.Source = set.Sources.front();
    s.ScanSettings.Mode = "Gray";
    ASSERT_EQ(s.Acquire(), TCaptureSession::TAcquire::Scanning);
    s.JoinScan();
    q.Drain();
    EXPECT_EQ(s.Pages().Count(), 1u);
    EXPECT_FALSE(fs::exists(pagesDir.file("ztscan_9.bmp")));
    const TRgb px = s.Pages().Current().At(3, 3);
    EXPECT_TRUE(px.R == px.G && px.G == px.B) << "gray frame";
}

// SANE's test backend reads its settings once per process: a check that needs other settings runs
// in a process of its own (the test program started again for this test only). The body returns
// what it found wrong; empty means all is well.
void InFreshProcess(const std::string& what, const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = body();
            std::fprintf(stderr, "%s\n", wrong.empty() ? "fine" : wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "fine")
        << what;
}

// One page scanned with the test backend set up by conf, or what went wrong.
std::string ScanOne(const std::string& conf, const TScanSettings& settings, TImage24& page) {
    SaneSandbox sane(true, "number_of_devices 1\n" + conf);
    auto backend = OpenSaneBackend();
    if (!backend) return "no SANE";
    std::vector<TImage24> pages;
    std::atomic<bool> cancel{false};
    std::string error;
    backend->Scan(
        "test:0", settings, [&](TImage24&& p) { pages.push_back(std::move(p)); }, cancel, error);
    if (pages.size() != 1) return "pages: " + std::to_string(pages.size()) + " " + error;
    page = std::move(pages[0]);
    return {};
}

// Every frame layout the test scanner produces becomes the picture it drew: gray and colour, 1, 8
// and 16 bits a sample, and the three frames of a three-pass scanner.
TEST(CaptureScanner, EveryFrameLayoutGivesItsPixels) {
    if (!SaneSandbox::Available()) GTEST_SKIP() << "SANE's test backend is not installed (libsane1)";
    struct Case {
        const char* name;
        const char* conf;  // test backend settings
        bool colour;       // some pixel is not gray
        int uniform;       // -1 a pattern (several values), else the one gray value of every pixel
    };
    const Case cases[] = {
        {"gray 8 black", "mode Gray\ndepth 8\ntest-picture \"Solid black\"\n", false, 0},
        {"gray 1 white", "mode Gray\ndepth 1\ntest-picture \"Solid white\"\n", false, 255},
        {"gray 1 black", "mode Gray\ndepth 1\ntest-picture \"Solid black\"\n", false, 0},
        {"gray 1 pattern", "mode Gray\ndepth 1\ntest-picture \"Color pattern\"\n", false, -1},
        {"gray 8 pattern", "mode Gray\ndepth 8\ntest-picture \"Color pattern\"\n", false, -1},
        {"gray 16 pattern", "mode Gray\ndepth 16\ntest-picture \"Color pattern\"\n", false, -1},
        {"colour 1 pattern", "mode Color\ndepth 1\ntest-picture \"Color pattern\"\n", true, -1},
        {"colour 8 pattern", "mode Color\ndepth 8\ntest-picture \"Color pattern\"\n", true, -1},
        {"colour 16 pattern", "mode Color\ndepth 16\ntest-picture \"Color pattern\"\n", true, -1},
        {"colour 8 three-pass", "mode Color\ndepth 8\nthree-pass true\ntest-picture \"Color pattern\"\n", true, -1},
        {"colour 8 white", "mode Color\ndepth 8\ntest-picture \"Solid white\"\n", false, 255},
    };
    for (const auto& c : cases)
        InFreshProcess(c.name, [&]() -> std::string {
            TImage24 img;
            const std::string conf = std::string("resolution 50\nbr_x 40.0\nbr_y 30.0\n") + c.conf;
            if (std::string e = ScanOne(conf, {}, img); !e.empty()) return e;
            if (img.Width != 78 || img.Height != 59)  // 40 x 30 mm at 50 dpi
                return "size " + std::to_string(img.Width) + "x" + std::to_string(img.Height);
            std::set<int> grays;
            bool colour = false;
            for (int y = 0; y < img.Height; ++y)
                for (int x = 0; x < img.Width; ++x) {
                    const TRgb px = img.At(x, y);
                    colour = colour || px.R != px.G || px.G != px.B;
                    grays.insert(px.R);
                }
            if (colour != c.colour) return colour ? "colour pixels" : "no colour pixel";
            if (c.uniform >= 0 && grays != std::set<int>{c.uniform})
                return "values " + std::to_string(grays.size()) + " first " + std::to_string(*grays.begin());
            if (c.uniform < 0 && grays.size() < 2) return "one value only";
            return {};
        });
}

// A scanner whose own current resolution is outside what it offers (the test backend left to its
// defaults starts at a fraction of a dot per inch) gets a usable one in the options, and a scan with
// the options as read gives a page of that resolution.
TEST(CaptureScanner, ResolutionOffersTheScannersValuesAndAUsableCurrentOne) {
    if (!SaneSandbox::Available()) GTEST_SKIP() << "SANE's test backend is not installed (libsane1)";
    InFreshProcess("options", [] {
        SaneSandbox sane(true, "number_of_devices 1\nmode Gray\n");
        auto backend = OpenSaneBackend();
        if (!backend) return std::string("no SANE");
        TScanSettings set;
        std::string error;
        if (!backend->ReadSettings("test:0", set, error)) return error;
        if (set.Resolutions != std::vector<std::string>{"75", "100", "150", "200", "300", "600", "1200"})
            return "choices: " + std::to_string(set.Resolutions.size()) + " from " + set.Resolutions.front();
        if (set.Resolution != "75") return "current: " + set.Resolution;
        return std::string();
    });
    for (const auto& [chosen, side] : std::vector<std::pair<std::string, int>>{{"", 75}, {"150", 150}})
        InFreshProcess("scan at " + chosen, [&, side = side, chosen = chosen] {
            TImage24 img;
            TScanSettings s;
            s.Resolution = chosen;
            if (std::string e = ScanOne("mode Gray\nbr_x 25.4\nbr_y 25.4\n", s, img); !e.empty()) return e;
            // One inch square.
            if (std::abs(img.Width - side) > 1 || std::abs(img.Height - side) > 1)
                return "size " + std::to_string(img.Width) + "x" + std::to_string(img.Height);
            return std::string();
        });
}

TEST(CaptureScanner, NoScannerAndNoCameraMeanNoSource) {
    SaneSandbox sane(false);
    PostQueue q;
    test::TempDir dir;
    auto none = std::make_unique<test::CaptureCameraFake>();
    none->List.clear();
    TCaptureSession s(dir.path(), OpenSaneBackend(), std::move(none), q);
    s.FillSources();
    EXPECT_TRUE(s.Sources().empty());
    EXPECT_EQ(s.Acquire(), TCaptureSession::TAcquire::NoSource);
    TCaptureSession bare(dir.path(), nullptr, nullptr, q);
    bare.FillSources();
    EXPECT_EQ(bare.Acquire(), TCaptureSession::TAcquire::NoSource);
}

TEST(CaptureCamera, StillsLiveViewAndHiddenWindow) {
    PostQueue q;
    test::TempDir dir;
    auto cam = std::make_unique<test::CaptureCameraFake>();
    test::CaptureCameraFake* c = cam.get();
    c->List.push_back({"/dev/fake1", "Second"});
    TCaptureSession s(dir.path(), nullptr, std::move(cam), q);
    s.FillSources();
    ASSERT_EQ(s.Sources().size(), 2u);
    // Two sources, none selected: the user must choose.
    EXPECT_EQ(s.Acquire(), TCaptureSession::TAcquire::NoSelection);
    s.Select(0);
    EXPECT_TRUE(s.Live());
    EXPECT_TRUE(s.VideoActivated());
    EXPECT_EQ(s.FrameSizeIndex(), 1);  // the first width above 900
    EXPECT_EQ(c->Size, "1280*720");

    // Pausing takes exactly one page, the frame of that moment.
    s.TogglePause();
    EXPECT_TRUE(s.Paused());
    ASSERT_EQ(s.Pages().Count(), 1u);
    const TImage24 still = s.Pages().Current();
    s.TogglePause();
    s.TogglePause();
    EXPECT_EQ(s.Pages().Count(), 1u);
    EXPECT_NE(s.Pages().Current(), still);

    // Uploading from a live camera uploads the frame of that moment; the camera stays live.
    s.TogglePause();
    EXPECT_TRUE(s.Live());
    bool nothing = true;
    auto pages = s.PagesForUpload(nothing);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(pages.size(), 1u);
    s.UploadEnded();
    EXPECT_EQ(s.Pages().Count(), 0u);
    EXPECT_TRUE(s.Live());

    // Other tool buttons pause without taking a frame.
    s.StopLiveView();
    EXPECT_TRUE(s.Paused());
    EXPECT_EQ(s.Pages().Count(), 0u);
    pages = s.PagesForUpload(nothing);
    EXPECT_TRUE(nothing);

    // A hidden window stops the camera; showing it again resumes only what was live.
    s.TogglePause();
    ASSERT_TRUE(s.Live());
    s.WindowHidden();
    EXPECT_FALSE(c->IsRunning);
    s.WindowShown();
    EXPECT_TRUE(c->IsRunning);
    s.StopLiveView();
    s.WindowHidden();
    s.WindowShown();
    EXPECT_FALSE(c->IsRunning);
}

TEST(CaptureCamera, FrameSizesAndLiveDrawing) {
    EXPECT_EQ(PreferredFrameSize({"640*480", "x*1", "901*2", "1920*1080"}), 2);
    EXPECT_EQ(PreferredFrameSize({"640*480", "900*600"}), -1);
    struct Case {
        int w, h, pw, ph, rw, rh;
    };
    for (const Case& c : {Case{100, 50, 200, 200, 100, 50}, Case{400, 200, 200, 200, 200, 100},
                          Case{200, 400, 200, 200, 100, 200}, Case{1280, 720, 858, 600, 858, 483}}) {
        const TDrawRect r = LiveFrameRect(c.w, c.h, c.pw, c.ph);
        EXPECT_EQ(r.Width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(r.Height, c.rh) << c.w << "x" << c.h;
    }
}

TEST(CapturePages, TurnsAndWatermarkRewriteThePageFile) {
    test::TempDir dir;
    TCapturePages p(dir.path());
    TImage24 img(6, 4, {1, 2, 3});
    img.Set(0, 0, {9, 9, 9});
    ASSERT_TRUE(p.AddPage(img));
    p.Turn(true);
    TImage24 onDisk;
    ASSERT_TRUE(LoadBmpFile(p.PagePath(0), onDisk));
    EXPECT_EQ(onDisk, RotateLeft(img));
    p.Turn(false);
    ASSERT_TRUE(LoadBmpFile(p.PagePath(0), onDisk));
    EXPECT_EQ(onDisk, img);

    TImage24 page(200, 200, {50, 50, 50});
    p.Clear();
    ASSERT_TRUE(p.AddPage(page));
    TImage24 mark(4, 4, {0, 0, 0});
    mark.Set(2, 2, {250, 250, 250});
    EXPECT_TRUE(p.ToggleWatermark(mark));
    ASSERT_TRUE(LoadBmpFile(p.PagePath(0), onDisk));
    EXPECT_NE(onDisk, page);
    // The second press gives back the page as it was.
    EXPECT_FALSE(p.ToggleWatermark(mark));
    ASSERT_TRUE(LoadBmpFile(p.PagePath(0), onDisk));
    EXPECT_EQ(onDisk, page);
    const std::string file = p.PagePath(0);
    p.Clear();
    EXPECT_FALSE(fs::exists(file));
}

// The watermark is fetched off the owner's thread and applied there; none leaves the session without
// one, and a fetch that a later one or the session's end dropped changes nothing.
TEST(CaptureWatermark, FetchedAsAJobAndDroppedWhenSuperseded) {
    test::TempDir pagesDir;
    PostQueue q;
    const std::thread::id owner = std::this_thread::get_id();
    auto pump = [&q](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) q.Pump(10);
        return done();
    };
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there);
        TCaptureSession s(pagesDir.path(), nullptr, nullptr, q);
        int told = 0;
        s.OnWatermark = [&] { ++told; };
        std::atomic<bool> offOwner{false};
        s.FetchWatermark([there, owner, &offOwner](TImage24& m) {
            offOwner = std::this_thread::get_id() != owner;
            if (there) m = TImage24(4, 3, {1, 2, 3});
            return there;
        });
        EXPECT_TRUE(s.FetchingWatermark());
        ASSERT_TRUE(pump([&] { return !s.FetchingWatermark(); }));
        EXPECT_TRUE(offOwner);
        EXPECT_EQ(s.HasWatermark(), there);
        EXPECT_EQ(told, there ? 1 : 0);
        EXPECT_EQ(s.Watermark().Width, there ? 4 : 0);
    }

    // A fetch held by a silent server: a second fetch wins, and the session's end does not wait.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto held = [open](int width) {
        return [open, width](TImage24& m) {
            open.wait();
            m = TImage24(width, 1, {0, 0, 0});
            return true;
        };
    };
    {
        TCaptureSession s(pagesDir.path(), nullptr, nullptr, q);
        int told = 0;
        s.OnWatermark = [&] { ++told; };
        s.FetchWatermark(held(7));
        s.FetchWatermark([](TImage24& m) {
            m = TImage24(9, 1, {0, 0, 0});
            return true;
        });
        ASSERT_TRUE(pump([&] { return !s.FetchingWatermark(); }));
        EXPECT_EQ(s.Watermark().Width, 9);
        s.FetchWatermark(held(5));
        EXPECT_TRUE(s.FetchingWatermark());
        EXPECT_EQ(told, 1);
    }  // ends while the fetch waits
    gate->set_value();
    int ran = 0;
    for (int i = 0; i < 20; ++i) ran += q.Pump(10);
    EXPECT_EQ(ran, 0);  // nothing of the dropped fetches reaches the owner
}

}  // namespace
}  // namespace zt
