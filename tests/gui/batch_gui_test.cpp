// The batch manager as a person meets it: a page hands over a bulk download, the task editor comes up
// with the work folder proposed, a click starts the task, and the manager lists it as finished while
// its files arrive in the work folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch/batch_transport.h"
#include "client_screen.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using BatchGui = test::GuiTest;

TEST_F(BatchGui, HandedOverDownloadIsEditedStartedAndListedAsFinished) {
    // A document in the demo user's "Projects" folder.
    ASSERT_NE(test::UploadToProjects(gui, "notes.txt", "batch download through the window\n"), 0);
    const int64_t folder = test::DemoProjectsFolder();

    const test::PageWindow w =
        test::OpenFromPage(gui,
                           "[code]11[/code][cmd][TranStyle]2[/TranStyle][FF]2[/FF][OwnerId]2[/OwnerId][SourceId]" +
                               std::to_string(folder) + "[/SourceId][SourceName]Projects[/SourceName][/cmd]",
                           " File transfer conditions settings ", "batch_editor");
    ASSERT_NE(w.id, 0u) << "no task editor\n" << gui.Log();
    const GuiClient::Window editor = w.id;

    // The work folder is proposed as the target; "Start the task" is the first of the three buttons
    // at the bottom right.
    const Image& shot = w.shot;
    const GuiRect d = w.rect;
    const auto buttons = test::ButtonsOfTheLastRow(shot, d);
    ASSERT_EQ(buttons.size(), 3u) << "buttons at the bottom";
    const int y = (buttons[0].top + buttons[0].bottom) / 2 - d.y;
    ASSERT_TRUE(gui.Click(editor, (buttons[0].left + buttons[0].right) / 2 - d.x, y)) << gui.Error();
    // The target folder does not exist yet: the editor asks whether to make it.
    if (const GuiClient::Window ask = gui.FindWindow("Hint", 5000)) {
        test::Shot(gui, "batch_new_folder");
        gui.Activate(ask);
        ASSERT_TRUE(gui.Key("Return"));
    }
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Windows(" File transfer conditions settings ").empty(); }, 10000))
        << "the editor stayed";
    // The document arrives under the proposed work folder, in a folder named after the source.
    auto arrived = [&] { return test::FindFileUnder(gui.Home(), "notes.txt", "Projects"); };
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return !arrived().empty(); }, 20000)) << gui.Log();
    EXPECT_NE(arrived().find("/Documents/ZT/work/Projects/"), std::string::npos) << arrived();

    // The manager shows the task among the completed downloads: the tree's "Download completed" (the
    // last list but one; the selected list has no dark text) lists one row.
    const GuiClient::Window main = gui.FindWindow(test::kMainTitle);
    ASSERT_NE(main, 0u) << gui.Error();
    const GuiRect m = gui.WindowRect(main);
    const GuiRect tree{m.x + 70, m.y + 75, 190, 350}, grid{m.x + 270, m.y + 100, m.width - 280, 120};
    Image before = test::Settled(gui);
    const auto lists = before.DarkBands(tree);
    ASSERT_GE(lists.size(), 7u);
    const auto done = lists[lists.size() - 2];
    ASSERT_TRUE(gui.Click(main, tree.x - m.x + 60, (done.first + done.second) / 2 - m.y)) << gui.Error();
    Image after = test::Settled(gui);
    test::Shot(gui, "batch_done");
    EXPECT_GT(after.CountDark(grid), before.CountDark(grid) + 100) << "no finished task listed";
}

}  // namespace
}  // namespace zt
