// The file manager as a person meets it: the real client against the demo server, a real pointer and
// keyboard, and what the screen shows afterwards.
#include <gtest/gtest.h>

#include <string>

#include "client_screen.h"

namespace zt {
namespace {

using test::GuiClient;
using test::Image;

class FileManagerGui : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(fm.OpenOrgView(why)) << why;
    }
    test::FileManagerScreen fm{gui};
};

TEST_F(FileManagerGui, ClickOnAnOwnerShowsItsFoldersAndTheNextClickOpensAFolder) {
    test::Shot(gui, "fm_org_view");
    const auto owner = fm.OrgRows().back();  // "Demo User", the signed-in user, is the last node
    ASSERT_TRUE(fm.ClickRow(owner)) << gui.Error();
    Image after = test::Settled(gui);
    test::Shot(gui, "fm_after_owner_click");
    ASSERT_TRUE(fm.PaneLeftOrgView(after, owner)) << "the left pane still shows the organisation tree";
    EXPECT_FALSE(fm.ListHasRows(after));

    // The folder view: "Select the working group!", "Demo User", then its folders. The third row is a
    // folder ("My Documents"); a click on it lists its files and keeps the folder view.
    ASSERT_TRUE(fm.Locate());
    const auto folderRows = fm.Rows();
    ASSERT_GE(folderRows.size(), 3u);
    ASSERT_TRUE(fm.ClickRow(folderRows[2])) << gui.Error();
    Image opened = test::Settled(gui);
    test::Shot(gui, "fm_after_folder_click");
    EXPECT_TRUE(fm.ListHasRows(opened)) << "the folder's files are not listed";
    EXPECT_FALSE(fm.ShowsOrgView(opened)) << "the organisation tree came back";

    // The first node of the folder view leads back to the organisation.
    ASSERT_TRUE(fm.Locate());
    ASSERT_TRUE(fm.ClickRow(fm.Rows().front())) << gui.Error();
    Image back = test::Settled(gui);
    EXPECT_TRUE(fm.ShowsOrgView(back));
    EXPECT_FALSE(fm.ListHasRows(back));
}

TEST_F(FileManagerGui, EveryWayOfChoosingAnOwnerOpensItsFolders) {
    // Keys on the focused owner, and the other ways a pointer chooses one.
    const struct {
        const char* name;
        const char* keys;  // pressed with the owner focused; empty: the pointer acts
        int button, count;
        bool slow;  // the button held for most of a second
    } ways[] = {
        {"Return", "Return", 0, 0, false}, {"keypad Enter", "KP_Enter", 0, 0, false}, {"Space", "space", 0, 0, false},
        {"Right", "Right", 0, 0, false},   {"double click", "", 1, 2, false},         {"middle click", "", 2, 1, false},
        {"slow click", "", 1, 1, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const auto owner = fm.OrgRows().back();
        if (*way.keys) {
            // The organisation tree has the focus; End goes to its last owner.
            ASSERT_TRUE(gui.Key("End")) << gui.Error();
            ASSERT_TRUE(gui.Key(way.keys)) << gui.Error();
        } else if (way.slow) {
            auto [x, y] = fm.RowPoint(owner);
            ASSERT_TRUE(gui.MoveTo(fm.Main(), x, y)) << gui.Error();
            ASSERT_TRUE(gui.MouseDown(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            ASSERT_TRUE(gui.MouseUp(1));
        } else {
            ASSERT_TRUE(fm.ClickRow(owner, way.button, way.count)) << gui.Error();
        }
        Image after = test::Settled(gui);
        EXPECT_TRUE(fm.PaneLeftOrgView(after, owner));
        // Back to the organisation through the folder view's first node.
        ASSERT_TRUE(fm.Locate());
        if (fm.ShowsOrgView(fm.LastShot())) continue;
        ASSERT_TRUE(fm.ClickRow(fm.Rows().front())) << gui.Error();
        ASSERT_TRUE(fm.ShowsOrgView(test::Settled(gui)));
    }
}

}  // namespace
}  // namespace zt
