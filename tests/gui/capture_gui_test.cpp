// Scanning as a page asks for it: the real client opens its capture window for the page's folder,
// Acquire scans a page from SANE's test scanner, the page shows, and the pages are uploaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_screen.h"
#include "temp_env.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using CaptureGui = test::GuiTest;

// The words of a row of controls in r (dark text on a light ground), left to right: runs of columns
// holding dark pixels, runs closer than 12 pixels taken as one.
std::vector<test::Box> Words(const Image& shot, const GuiRect& r) {
    std::vector<test::Box> out;
    int start = -1, last = -100;
    for (int x = r.x; x < r.x + r.width; ++x) {
        const bool ink = shot.CountDark(GuiRect{x, r.y, 1, r.height}) > 0;
        if (!ink) continue;
        if (start >= 0 && x - last > 12) {
            out.push_back({start, last, r.y, r.y + r.height - 1});
            start = -1;
        }
        if (start < 0) start = x;
        last = x;
    }
    if (start >= 0) out.push_back({start, last, r.y, r.y + r.height - 1});
    return out;
}

TEST_F(CaptureGui, AcquiredPageShowsAndIsUploaded) {
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1"))
        GTEST_SKIP() << "SANE's test backend is not installed (libsane1)";
    // SANE's test scanner, for the client only: a colour pattern, one inch square, its resolution left
    // at the backend's own (unusable) start value.
    test::TempDir sane{"zt-sane"};
    std::ofstream(sane.file("dll.conf")) << "test\n";
    std::ofstream(sane.file("test.conf")) << "number_of_devices 1\nmode Color\n"
                                             "test-picture \"Color pattern\"\nbr_x 25.4\nbr_y 25.4\n";
    test::ScopedEnv saneEnv{"SANE_CONFIG_DIR", sane.path()};
    const int64_t folder = test::DemoProjectsFolder();
    ASSERT_NE(folder, 0);

    const test::PageWindow w = test::OpenFromPage(gui,
                                                  "[code]21[/code][cmd][ownerId]2[/ownerId][folderId]" +
                                                      std::to_string(folder) + "[/folderId][arcid]0[/arcid][/cmd]",
                                                  "Upload", "capture_window");
    ASSERT_NE(w.id, 0u) << gui.Error() << "\n" << gui.Log();
    const GuiClient::Window capture = w.id;
    const Image& empty = w.shot;
    // The buttons of the top row ("Acquire", "Save and upload", "Cancel"): their words, left to right.
    const GuiRect r = w.rect;
    const auto words = Words(empty, GuiRect{r.x + 2, r.y + 2, r.width / 2, 36});
    ASSERT_GE(words.size(), 3u);
    const GuiRect page{r.x + 10, r.y + 100, r.width - 20, r.height - 110};

    // Acquire: the one scanner is taken; "With Dialog" shows its options first, OK scans.
    ASSERT_TRUE(gui.Click(capture, words[0].MidX() - r.x, words[0].MidY() - r.y)) << gui.Error();
    const GuiClient::Window options = gui.FindWindow("Scan settings", 10000);
    ASSERT_NE(options, 0u) << gui.Error() << "\n" << gui.Log();
    test::Shot(gui, "capture_scan_settings");
    gui.Activate(options);
    ASSERT_TRUE(gui.Key("Return"));
    // The page shows: the test scanner's colour pattern (75 x 75 pixels) fills part of the page area.
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Grab().CountDiff(empty, page) > 2000; }, 20000)) << gui.Log();
    test::Shot(gui, "capture_scanned");

    // Save and upload: a name, then the upload dialog's button (Return).
    ASSERT_TRUE(gui.Click(capture, words[1].MidX() - r.x, words[1].MidY() - r.y)) << gui.Error();
    const GuiClient::Window dialog = gui.FindWindow("Upload scanned documents", 10000);
    ASSERT_NE(dialog, 0u) << gui.Error();
    gui.Activate(dialog);
    ASSERT_TRUE(gui.Type("scanned"));
    test::Shot(gui, "capture_upload_dialog");
    ASSERT_TRUE(gui.Key("Return"));
    // The page reaches the server's folder.
    EXPECT_TRUE(GuiClient::WaitUntil(
        [&] {
            std::string list;
            MakeRobotClientFromConfig()->GetFileList(2, list, folder);
            return list.find("scanned") != std::string::npos;
        },
        20000))
        << gui.Log();
    test::Shot(gui, "capture_uploaded");
}

}  // namespace
}  // namespace zt
