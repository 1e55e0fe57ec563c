// Version control as a page asks for it: the real client shows its check-out dialog for the page's
// document, a click clears "open the file", Return confirms, the document arrives in the working
// folder and the activity window records the check-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_screen.h"
#include "common/tidyfile.h"
#include "protocol/robot_client.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using VersionControlGui = test::GuiTest;

TEST_F(VersionControlGui, CheckOutFromAPageCommandPutsTheDocumentInTheWorkingFolder) {
    const std::string local = gui.Home() + "/report.txt";
    ASSERT_TRUE(test::WriteWholeFile(local, "checked out through the window\n"));
    std::string xml;
    MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
    const auto at = xml.find("><Path>Projects</Path>");
    ASSERT_NE(at, std::string::npos) << xml;
    const int64_t folder = std::stoll(xml.substr(xml.rfind("Id=\"", at) + 4));
    int64_t key = 0;
    ASSERT_EQ(MakeRobotClientFromConfig()->UploadFile(2, "", key, MakeLocalTidyFile(local), folder), 3);
    std::filesystem::remove(local);

    ASSERT_TRUE(gui.Launch({"ZtClient://-p%20[code]18[/code][cmd][fileKeys]" + std::to_string(key) +
                            "[/fileKeys][fileName]report.txt[/fileName][/cmd]"}))
        << gui.Error();
    const GuiClient::Window dialog = gui.FindWindow("Check out", 30000);
    ASSERT_NE(dialog, 0u) << gui.Error() << "\n" << gui.Log();
    ASSERT_TRUE(gui.Activate(dialog));
    const Image shot = test::Settled(gui);
    test::Shot(gui, "vc_check_out_dialog");
    const GuiRect d = gui.WindowRect(dialog);
    // "open the file" is cleared (the test opens nothing): its box is the last thing in the lower
    // half of a column through the boxes at the left edge.
    const uint32_t grey = shot.Pixel(d.x + 3, d.y + d.height / 2);
    test::Bands boxes;
    for (const auto& b : shot.BandsUnlike(GuiRect{d.x + 19, d.y + d.height / 2, 1, d.height / 2 - 4}, grey, 8, 1))
        if (b.second - b.first >= 9) boxes.push_back(b);
    ASSERT_FALSE(boxes.empty()) << "dialog " << d.x << "," << d.y << " " << d.width << "x" << d.height;
    ASSERT_TRUE(gui.Click(dialog, 19, (boxes.back().first + boxes.back().second) / 2 - d.y)) << gui.Error();
    const Image unticked = test::Settled(gui);
    EXPECT_GT(unticked.CountDiff(shot, GuiRect{d.x + 10, boxes.back().first, 20, 16}), 4) << "the box did not change";
    ASSERT_TRUE(gui.Key("Return")) << gui.Error();  // Confirm, the dialog's default button

    // The document arrives in the working folder; the dialog is gone.
    auto arrived = [&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(gui.Home(), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "report.txt") return it->path().string();
        return std::string();
    };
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
