// Version control as a page asks for it: the real client shows its check-out dialog for the page's
// document, a click clears "open the file", Return confirms, the document arrives in the working
// folder and the activity window records the check-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_screen.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using VersionControlGui = test::GuiTest;

TEST_F(VersionControlGui, CheckOutFromAPageCommandPutsTheDocumentInTheWorkingFolder) {
    const int64_t key = test::UploadToProjects(gui, "report.txt", "checked out through the window\n");
    ASSERT_NE(key, 0);
    std::filesystem::remove(gui.Home() + "/report.txt");  // only the checked-out copy is found below

    const test::PageWindow w = test::OpenFromPage(
        gui,
        "[code]18[/code][cmd][fileKeys]" + std::to_string(key) + "[/fileKeys][fileName]report.txt[/fileName][/cmd]",
        "Check out", "vc_check_out_dialog");
    ASSERT_NE(w.id, 0u) << gui.Error() << "\n" << gui.Log();
    const GuiClient::Window dialog = w.id;
    const Image& shot = w.shot;
    const GuiRect d = w.rect;
    // "open the file" is cleared (the test opens nothing): its box is the last thing in the lower
    // half of a column through the boxes at the left edge (a light pixel of its tick mark may cross
    // the column, so a one-pixel hole does not split it).
    const uint32_t grey = shot.Pixel(d.x + 3, d.y + d.height / 2);
    test::Bands boxes;
    for (const auto& b : shot.BandsUnlike(GuiRect{d.x + 19, d.y + d.height / 2, 1, d.height / 2 - 4}, grey, 8, 2))
        if (b.second - b.first >= 9) boxes.push_back(b);
    ASSERT_FALSE(boxes.empty()) << "dialog " << d.x << "," << d.y << " " << d.width << "x" << d.height;
    ASSERT_TRUE(gui.Click(dialog, 19, (boxes.back().first + boxes.back().second) / 2 - d.y)) << gui.Error();
    const Image unticked = test::Settled(gui);
    EXPECT_GT(unticked.CountDiff(shot, GuiRect{d.x + 10, boxes.back().first, 20, 16}), 4) << "the box did not change";
    ASSERT_TRUE(gui.Key("Return")) << gui.Error();  // Confirm, the dialog's default button

    // The document arrives in the working folder; the dialog is gone.
    auto arrived = [&] { return test::FindFileUnder(gui.Home(), "report.txt"); };
    ASSERT_TRUE(GuiClient::WaitUntil([&] { return !arrived().empty(); }, 20000)) << gui.Log();
    EXPECT_NE(arrived().find("/Documents/ZT/"), std::string::npos) << arrived();
    EXPECT_TRUE(GuiClient::WaitUntil(
        [&] { return test::ReadWholeFile(arrived()) == "checked out through the window\n"; }, 10000));
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows("Check out").empty(); }, 5000));
    // ... and the activity window records it.
    EXPECT_NE(gui.FindWindow("Version control status monitoring", 10000), 0u) << gui.Error();
    test::Shot(gui, "vc_checked_out");
}

}  // namespace
}  // namespace zt
