// The keyboard as a person uses it in the real client: Tab and Ctrl+Tab through the batch manager's
// task grid, the file manager's tool bar by Tab and by its keys, and the focus mark of the navigation
// strip.
#include <gtest/gtest.h>

#include <string>

#include "batch/batch_transport.h"
#include "client_screen.h"
#include "common/datetime.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;
using test::Image;

using KeyboardGui = test::GuiTest;

// The batch manager with one finished task (so that the grid has a row and nothing runs).
TEST_F(KeyboardGui, TabAndCtrlTabLeaveTheBatchTaskGrid) {
    {
        TBatchTranConfig store;
        TBatchTransport task;
        InitBatchTransport(task, NowDateTime());
        task.TranStyle = TS_Upload;
        task.FF = 2;
        task.DestOwnerId = 2;
        task.DestFolderId = 1;
        task.DestFolderName = "My Documents";
        task.SourceFolderName = gui.Home() + "/up/";
        task.St = ST_Completed;
        store.AddTask(task);
        ASSERT_TRUE(store.Save());
    }
    test::MainWindowScreen main(gui);
    std::string why;
    ASSERT_TRUE(main.Open(why)) << why;
    ASSERT_TRUE(main.ClickNav(2)) << gui.Error();  // the batch manager
    // The task tree starts at "Uploading list"; the next node, "Upload completed", holds the task.
    const GuiRect w = main.Window();
    ASSERT_TRUE(gui.Click(main.Main(), 61 + 100, 400)) << gui.Error();  // the tree's empty part
    ASSERT_TRUE(gui.Key("Down"));
    Image shot = test::Settled(gui);
    test::Shot(gui, "batch_page");

    // The grid: the white area right of the task tree; its one row lies just above that area.
    const int sx = w.x + 61 + 200 + 150, sy = w.y + 51 + 30 + 200;
    ASSERT_EQ(shot.Pixel(sx, sy), 0xFFFFFFu) << "no empty grid area at the expected place";
    const GuiRect empty = shot.SameColourRun(sx, sy);
    const int rowY = empty.y - 15 - w.y;
    const GuiRect lower{empty.x, empty.y + empty.height + 40, empty.width,
                        w.y + w.height - 10 - (empty.y + empty.height + 40)};
    ASSERT_GT(lower.height, 60);

    // Tab, then Right: once the focus has left the grid for the page tabs below it, Right shows the
    // next page; inside the grid it would only move between cells of the same row.
    for (const char* leave : {"Tab", "ctrl+Tab"}) {
        SCOPED_TRACE(leave);
        ASSERT_TRUE(gui.Click(main.Main(), sx - w.x, rowY)) << gui.Error();
        const Image before = test::Settled(gui);
        ASSERT_TRUE(gui.Key(leave));
        ASSERT_TRUE(gui.Key("Right"));
        const Image after = test::Settled(gui);
        EXPECT_GT(after.CountDiff(before, lower), 500) << "the focus stayed in the grid";
    }
    test::Shot(gui, "batch_after_tabs");
}

TEST_F(KeyboardGui, FileManagerToolBarTakesTheFocusAndAnswersItsKeys) {
    test::FileManagerScreen fm(gui);
    std::string why;
    ASSERT_TRUE(fm.OpenOrgView(why)) << why;
    const GuiRect w = fm.Window();
    const GuiRect tools{fm.Pane().x, w.y + 53, w.x + w.width - 4 - fm.Pane().x, fm.Pane().y - w.y - 58};

    // Shift+Tab from the organisation tree reaches the tool bar: a focus mark appears there.
    const Image before = test::Settled(gui);
    ASSERT_TRUE(gui.Key("shift+Tab"));
    const Image focused = test::Settled(gui);
    test::Shot(gui, "fm_toolbar_focus");
    EXPECT_GT(focused.CountDiff(before, tools), 20) << "no tool bar button took the focus";

    // Upload's key with no owner chosen: the window says which is missing.
    ASSERT_TRUE(gui.Key("Escape"));
    ASSERT_TRUE(gui.Key("ctrl+u"));
    const GuiClient::Window hint = gui.FindWindow("Hint", 5000);
    EXPECT_NE(hint, 0u) << "Ctrl+U did nothing";
    if (hint) {
        test::Shot(gui, "fm_upload_key_hint");
        gui.Key("Return");
    }
}

TEST_F(KeyboardGui, NavigationButtonsShowWhereTheFocusIs) {
    test::MainWindowScreen main(gui);
    std::string why;
    ASSERT_TRUE(main.Open(why)) << why;
    const GuiRect w = main.Window();
    // The strip below the logo, where only the navigation pictures are.
    const GuiRect strip{w.x + 2, w.y + 70, 56, w.height - 80};
    const Image start = test::Settled(gui);
    bool marked = false;
    for (int i = 0; i < 20 && !marked; ++i) {
        ASSERT_TRUE(gui.Key("Tab"));
        const Image now = test::Settled(gui, 1500);
        // A mark is a light frame: many strip pixels change while the pictures stay.
        marked = now.CountDiff(start, strip, 60) > 60;
    }
    test::Shot(gui, "nav_focus");
    EXPECT_TRUE(marked) << "Tab never showed a focus mark on the navigation strip";
}

}  // namespace
}  // namespace zt
