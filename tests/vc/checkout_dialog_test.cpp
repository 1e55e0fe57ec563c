// The check-out dialog's logic, the working-folder and work-root settings, and stopping a
// multi-file operation part-way through.
#include <gtest/gtest.h>

#include "common/clientconfig.h"
#include "common/inifile.h"
#include "fake_vc_server.h"
#include "temp_env.h"
#include "vc/breakable_vc_server.h"
#include "vc/version_control.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::FakeVcServer;
using test::RecordingReporter;
using test::ScriptedPrompter;

class CheckoutDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting the client configuration before and after each test keeps a saved check-out
        // path or work root from reaching other tests.
        RecreateClientConfig();
        ini = box.Root() + "/cfg";
        // Both documents are dated one day before now.
        server.docs[11] = {"one", NowDateTime() - 1};
        server.docs[12] = {"two", NowDateTime() - 1};
        // Document 11's path reply carries path id 20, the key the mapping written below is stored
        // under.
        server.pathReplies[11] = "[PathStr]Org/A/one.txt[/PathStr][PathIdStr]20[/PathIdStr]";
    }
    void TearDown() override { RecreateClientConfig(); }

    test::XdgSandbox box;
    std::string ini;
    FakeVcServer server;
    RecordingReporter monitor;
    ScriptedPrompter prompter;
};

TEST_F(CheckoutDialogTest, ProposesTheMappingElseTheLastFolderAndRemembersTheChosenOne) {
    auto& cfg = ClientConfig();
    cfg.SetLastCheckoutPath(box.Root() + "/last/");
    TCheckoutDialog dlg(server, monitor, prompter, ini, 1, cfg);
    dlg.Init({"11"}, {"one.txt"});
    // With no mapping yet, the last check-out folder is proposed.
    EXPECT_EQ(dlg.Folder(), box.Root() + "/last/");
    // Writing a WorkPath for id 20 and calling Init again shows the mapping wins over the last
    // folder.
    TIniFile(ini + "/workpath_record.ini").WriteString("20", "WorkPath", box.Root() + "/mapped/a/");
    dlg.Init({"11"}, {"one.txt"});
    EXPECT_EQ(dlg.Folder(), box.Root() + "/mapped/a/");

    // A picked folder is used; "save as default" makes it the last check-out folder, kept on disk.
    dlg.SetFolder(box.Root() + "/picked");
    ASSERT_TRUE(dlg.Confirm(false, false, true));
    EXPECT_EQ(test::ReadFile(box.Root() + "/picked/one.txt"), "one");
    // Rebuilding the configuration proves the last path was written out and is not just held in
    // memory.
    RecreateClientConfig();
    EXPECT_EQ(ClientConfig().LastCheckoutPath(), box.Root() + "/picked/");

    // The difference view takes the reports and the refresh instead of the monitor.
    RecordingReporter view;
    TCheckoutDialog fromView(server, monitor, prompter, ini, 1, ClientConfig());
    fromView.Init({"12"}, {"two.txt"});
    // A checkout path set directly and a separate reporter route the rows and the one refresh to
    // the view; the monitor keeps only its earlier row.
    fromView.SetCheckoutPath(box.Root() + "/view/");
    fromView.SetReporter(view);
    ASSERT_TRUE(fromView.Confirm(false, false, false));
    EXPECT_EQ(test::ReadFile(box.Root() + "/view/two.txt"), "two");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.refreshed, 1);
    EXPECT_EQ(monitor.rows.size(), 1u);  // only the first check-out
    RecreateClientConfig();
    // The third Confirm argument was false here, yet the directly set path still becomes the last
    // check-out folder.
    EXPECT_EQ(ClientConfig().LastCheckoutPath(), box.Root() + "/view/");
}

TEST_F(CheckoutDialogTest, FolderZeroSetsTheWorkRootOtherFoldersAMapping) {
    const std::string root = box.Root() + "/root";
    // Two yes answers are queued for the first save's questions.
    prompter.yesNo = {true, true};
    // The root is passed with surrounding spaces and is expected stored trimmed with a trailing
    // slash.
    ASSERT_TRUE(SaveCheckOutFolder(ini, 0, "  " + root + " ", prompter, 1, ClientConfig()));
    EXPECT_EQ(prompter.shown.back(),
              "info:Successfully saved. \r\nThe system should be restarted so the changes can take effct!");
    ASSERT_TRUE(SaveCheckOutFolder(ini, 7, box.Root() + "/seven", prompter, 2, ClientConfig()));
    RecreateClientConfig();
    EXPECT_EQ(ClientConfig().WorkRoot(), root + "/");
    EXPECT_EQ(TIniFile(ini + "/workpath_record.ini").ReadString("7", "WorkPath"), box.Root() + "/seven/");
    // Folder 0 writes the work root and no WorkPath mapping.
    EXPECT_EQ(TIniFile(ini + "/workpath_record.ini").ReadString("0", "WorkPath"), "");

    // The work root dialog: refused creation changes nothing.
    prompter.yesNo = {false};
    EXPECT_FALSE(SaveWorkRoot(box.Root() + "/other", prompter, 2, ClientConfig()));
    EXPECT_EQ(ClientConfig().WorkRoot(), root + "/");
    prompter.yesNo = {true};
    ASSERT_TRUE(SaveWorkRoot(box.Root() + "/other", prompter, 2, ClientConfig()));
    // With language value 2 the saved message is this text, not the English one shown for value 1
    // above.
    EXPECT_EQ(prompter.shown.back(), "info:成功保存，重启客户端程序才能生效！");
    EXPECT_EQ(ClientConfig().WorkRoot(), box.Root() + "/other/");
}

// The server breaks while the first of two files downloads.
class BreakingServer : public FakeVcServer {
public:
    // Set after the wrapper exists, because the wrapper is built around this object.
    TBreakableVcServer* outer = nullptr;
    int DownloadFile(const std::string& p, const std::string& c, int64_t key) override {
        const int code = FakeVcServer::DownloadFile(p, c, key);
        // The break comes after the fake has written the file, so the wrapper sees the first
        // download end under a break.
        if (outer) outer->Break();
        return code;
    }
};

TEST(BreakableVcServer, CancelStopsTheRunningFileAndSkipsTheRestWithoutTouchingTheirLocks) {
    test::TempDir dir;
    BreakingServer inner;
    inner.docs[11] = {"one", NowDateTime() - 1};
    inner.docs[12] = {"two", NowDateTime() - 1};
    // Calls go through the wrapper, which forwards them to inner until broken.
    TBreakableVcServer server(inner, 1);
    inner.outer = &server;
    RecordingReporter monitor;
    ScriptedPrompter prompter;
    TVersionControl vc(server, monitor, prompter, dir.path(), 1);
    EXPECT_FALSE(vc.Checkout({"11", "12"}, {"one.txt", "two.txt"}, dir.path() + "/co/", false, false));
    ASSERT_EQ(monitor.rows.size(), 2u);
    EXPECT_EQ(monitor.rows[0].text, "Cancelled");  // a stopped download is never a success
    EXPECT_EQ(monitor.rows[1].text, "Cancelled");
    // No check-out path is recorded for the stopped file.
    EXPECT_EQ(vc.CheckoutPath(11), "");
    // The first file's lock is given back; the second was never locked nor unlocked.
    EXPECT_EQ(inner.Count("lock 11"), 1);
    EXPECT_EQ(inner.Count("unlock 11"), 1);
    EXPECT_EQ(inner.Count("lock 12"), 0);
    EXPECT_EQ(inner.Count("unlock 12"), 0);

    // The break is cleared and the back pointer dropped before the wrapper and inner are
    // destroyed.
    server.ResetBreak();
    inner.outer = nullptr;
}

}  // namespace
}  // namespace zt
