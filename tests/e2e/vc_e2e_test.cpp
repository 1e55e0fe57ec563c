// Version control, the difference model, latest versions and batch download against the real
// ztserver with its demo data.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "../vc/fake_vc_server.h"
#include "common/datetime.h"
#include "common/inifile.h"
#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "latest/get_new_ver.h"
#include "protocol/robot_client.h"
#include "temp_env.h"
#include "vc/batch_download.h"
#include "vc/diff_model.h"
#include "vc/robot_vc_server.h"
#include "vc/version_control.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RecordingReporter;
using test::ScriptedPrompter;
using test::WriteFile;

// Owner ids from the demo data: 2 owns My Documents, Drafts and Projects; 100001 owns Standards
// and Reviews.
constexpr int32_t kDemoUser = 2;
constexpr int32_t kEngineering = 100001;
// TDateTime counts days, so an hour is 1/24; in the same way, 1.0/86400 in the tests is one
// second.
constexpr double kHour = 1.0 / 24.0;

// Returns -1 when no folder has exactly this Path, which makes SetUp's checks on the looked-up ids
// fail.
int64_t FolderIdIn(const std::string& xml, const std::string& name) {
    std::smatch m;
    std::regex re("<Folder Id=\"(\\d+)\"[^>]*><Path>" + name + "</Path>");
    if (!std::regex_search(xml, m, re)) return -1;
    return std::stoll(m[1]);
}

// Starts a fresh server per test and logs in two users over the wire. cfg_ holds the
// version-control records and mappings. work_ ends in a slash so file names can be appended
// directly.
class VcE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.Error();
        wire_.port = server_.Port();
        demo_ = test::WireLogin(wire_, "demo", "demo");
        alice_ = test::WireLogin(wire_, "alice", "alice");
        ASSERT_FALSE(demo_.empty());
        ASSERT_FALSE(alice_.empty());
        cfg_ = dir_.path() + "/cfg";
        work_ = dir_.path() + "/work/";
        // Every folder is looked up with demo's session, including those owned by Engineering.
        myDocs_ = OwnerFolder(kDemoUser, "My Documents");
        drafts_ = OwnerFolder(kDemoUser, "Drafts");
        projects_ = OwnerFolder(kDemoUser, "Projects");
        specs_ = OwnerFolder(kEngineering, "Standards");
        reviews_ = OwnerFolder(kEngineering, "Reviews");
        ASSERT_GT(myDocs_, 0);
        ASSERT_GT(specs_, 0);
    }

    // Builds client settings for the given session, with English texts and a 15-second read
    // timeout.
    TRobotClientSettings Settings(const std::string& session) const {
        TRobotClientSettings s;
        s.ServerHost = server_.Host();
        s.ServerPort = server_.Port();
        s.EncryptUserID = session;
        s.Language = HSL_ENG;
        s.ReadTimeout = 15000;
        return s;
    }
    int64_t OwnerFolder(int32_t owner, const std::string& name) {
        // Asks the server again on every call; nothing is cached.
        return FolderIdIn(test::WireText(wire_, CMD_GetOwnerFolders, test::SessionPrefix(demo_), owner).text, name);
    }
    // The server's entries of a folder, as the difference view reads them.
    TFileItemArray Entries(int32_t owner, int64_t folder, const std::string& session = "") {
        // An empty session means demo's session.
        TRobotVcServer s(Settings(session.empty() ? demo_ : session));
        return ParseServerEntries(s.GetFolderFiles(owner, folder));
    }
    // Returns the first entry with exactly this name; if there is none, it records a failure and
    // returns a default item so the test can go on.
    TFileItem Entry(int32_t owner, int64_t folder, const std::string& name) {
        for (const auto& e : Entries(owner, folder))
            if (e.Name == name) return e;
        ADD_FAILURE() << "no " << name;
        return {};
    }
    // The probe file is removed first, so a failed download cannot leave an earlier copy behind.
    // 10 is the code for a successful download.
    std::string ServerContent(int64_t key) {
        TRobotVcServer s(Settings(demo_));
        const std::string p = dir_.path() + "/probe/" + std::to_string(key) + ".bin";
        fs::remove(p);
        EXPECT_EQ(s.DownloadFile(p, "[IsReplace]True[/IsReplace]", key), 10) << s.GetLastError();
        return ReadFile(p);
    }
    // Looks up the English text for a server result code from a client that was never connected,
    // for comparison with the reported rows.
    std::string Desc(int code) {
        TRobotTcpClient c;
        c.SetLanguage(HSL_ENG);
        return c.GetDesc(static_cast<uint8_t>(code));
    }

    test::ZtServerProcess server_{true, false, 0};
    test::WireTarget wire_;
    test::TempDir dir_;
    std::string demo_, alice_, cfg_, work_;
    int64_t myDocs_ = 0, drafts_ = 0, projects_ = 0, specs_ = 0, reviews_ = 0;
    RecordingReporter reporter_;
    ScriptedPrompter prompter_;
};

TEST_F(VcE2e, CheckoutInBothModesAsksAboutANewerLocalCopyAndCancels) {
    const TFileItem notes = Entry(kDemoUser, myDocs_, "notes.txt");
    const TFileItem budget = Entry(kDemoUser, myDocs_, "budget.csv");
    TRobotVcServer server(Settings(demo_));
    TVersionControl vc(server, reporter_, prompter_, cfg_, 1);

    // Overwrite mode, nothing local: downloaded with the server's time, recorded, locked.
    ASSERT_TRUE(vc.Checkout({std::to_string(notes.Id)}, {"notes.txt"}, work_, false, false));
    EXPECT_EQ(ReadFile(work_ + "notes.txt"), ServerContent(notes.Id));
    TDateTime t = 0;
    ASSERT_TRUE(LocalFileModifyTime(work_ + "notes.txt", t));
    // The tolerance is one second, because TDateTime is measured in days.
    EXPECT_NEAR(t, notes.ModifyTime, 1.0 / 86400);
    EXPECT_EQ(vc.CheckoutPath(notes.Id), work_ + "notes.txt");
    EXPECT_FALSE(Entry(kDemoUser, myDocs_, "notes.txt").CheckOutUser.empty());

    // Cancel: the lock goes, the record goes, the file stays.
    ASSERT_TRUE(vc.CancelCheckout({std::to_string(notes.Id)}, {"notes.txt"}));
    EXPECT_TRUE(Entry(kDemoUser, myDocs_, "notes.txt").CheckOutUser.empty());
    EXPECT_EQ(vc.CheckoutPath(notes.Id), "");
    EXPECT_TRUE(LocalFileExists(work_ + "notes.txt"));

    // A newer local copy: asked; "no" keeps it and still checks the file out.
    WriteFile(work_ + "notes.txt", "my newer work");
    SetLocalFileModifyTime(work_ + "notes.txt", notes.ModifyTime + kHour);
    // Scripted answer for the newer-copy question; shown records each question that was asked.
    prompter_.yesNo = {false};
    ASSERT_TRUE(vc.Checkout({std::to_string(notes.Id)}, {"notes.txt"}, work_, false, false));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(ReadFile(work_ + "notes.txt"), "my newer work");
    EXPECT_FALSE(Entry(kDemoUser, myDocs_, "notes.txt").CheckOutUser.empty());

    // Keep-local mode with a local file: no download, no question, recorded.
    WriteFile(work_ + "budget.csv", "local budget");
    ASSERT_TRUE(vc.Checkout({std::to_string(budget.Id)}, {"budget.csv"}, work_, true, false));
    EXPECT_EQ(ReadFile(work_ + "budget.csv"), "local budget");
    // The question count stays at 1, so keep-local mode asked nothing.
    EXPECT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(vc.CheckoutPath(budget.Id), work_ + "budget.csv");
}

TEST_F(VcE2e, ALockHeldByAnotherUserIsReportedAndKept) {
    const TFileItem design = Entry(kEngineering, specs_, "design.txt");
    ASSERT_FALSE(design.CheckOutUser.empty());
    TRobotVcServer server(Settings(demo_));
    TVersionControl vc(server, reporter_, prompter_, cfg_, 1);
    EXPECT_FALSE(vc.Checkout({std::to_string(design.Id)}, {"design.txt"}, work_, false, false));
    ASSERT_EQ(reporter_.rows.size(), 1u);
    EXPECT_EQ(reporter_.rows[0].name, "design.txt");
    // Code 14 is the text reported for a file that another user has locked.
    EXPECT_EQ(reporter_.rows[0].text, Desc(14));
    EXPECT_EQ(Entry(kEngineering, specs_, "design.txt").CheckOutUser, design.CheckOutUser);
    EXPECT_FALSE(LocalFileExists(work_ + "design.txt"));
    EXPECT_EQ(vc.CheckoutPath(design.Id), "");
}

TEST_F(VcE2e, CheckinResultCodesAndAMissingRecord) {
    const TFileItem notes = Entry(kDemoUser, myDocs_, "notes.txt");
    const TFileItem budget = Entry(kDemoUser, myDocs_, "budget.csv");
    const TFileItem review = Entry(kEngineering, reviews_, "review.txt");
    TRobotVcServer server(Settings(demo_));
    TVersionControl vc(server, reporter_, prompter_, cfg_, 1);
    const std::string n = std::to_string(notes.Id), b = std::to_string(budget.Id), r = std::to_string(review.Id);
    // All three files are checked out in one call, so each check-in below starts with a record and
    // a lock.
    ASSERT_TRUE(vc.Checkout({n, b, r}, {"notes.txt", "budget.csv", "review.txt"}, work_, false, false));

    // 3: stored as the new version, lock released.
    WriteFile(work_ + "notes.txt", "edited notes");
    reporter_.rows.clear();
    ASSERT_TRUE(vc.BathCheckin({n}, {"notes.txt"}));
    EXPECT_EQ(reporter_.rows.back().text, "Successfully checked in");
    EXPECT_EQ(ServerContent(notes.Id), "edited notes");
    EXPECT_TRUE(Entry(kDemoUser, myDocs_, "notes.txt").CheckOutUser.empty());
    EXPECT_EQ(vc.CheckoutPath(notes.Id), "");

    // 16: unchanged content; the record goes and the lock is released.
    EXPECT_FALSE(vc.BathCheckin({b}, {"budget.csv"}));
    EXPECT_EQ(reporter_.rows.back().text, Desc(16));
    EXPECT_EQ(vc.CheckoutPath(budget.Id), "");
    EXPECT_TRUE(Entry(kDemoUser, myDocs_, "budget.csv").CheckOutUser.empty());

    // 29: a folder that needs approval; counts as success.
    WriteFile(work_ + "review.txt", "changed review");
    // Code 29 returns true even though the new version is not stored yet.
    EXPECT_TRUE(vc.BathCheckin({r}, {"review.txt"}));
    EXPECT_EQ(reporter_.rows.back().text, Desc(29));
    EXPECT_EQ(vc.CheckoutPath(review.Id), "");

    // No record any more: the missing-file text (the document is not in an edit audit).
    EXPECT_FALSE(vc.BathCheckin({n}, {"notes.txt"}));
    EXPECT_EQ(reporter_.rows.back().text, "Failed to check in due to a missing local file");
    // The review waits for approval: the audit text.
    EXPECT_FALSE(vc.BathCheckin({r}, {"review.txt"}));
    // review.txt's record was already cleared at 29, yet this reports the audit text rather than
    // the missing-file text given for notes.txt.
    EXPECT_EQ(reporter_.rows.back().text, "The file is in the process of Edit audit.");
}

TEST_F(VcE2e, NumberedVersionsOfAnAsmFileAreCheckedIn) {
    TRobotVcServer server(Settings(demo_));
    const std::string src = dir_.path() + "/src/part.asm";
    WriteFile(src, "assembly v1");
    int64_t key = 0;
    ASSERT_EQ(server.UploadFile(kDemoUser, projects_, src, key), 3) << server.GetLastError();
    ASSERT_GT(key, 0);
    TVersionControl vc(server, reporter_, prompter_, cfg_, 1);
    ASSERT_TRUE(vc.Checkout({std::to_string(key)}, {"part.asm"}, work_, false, false));
    // The numbered copies are chosen by number, not by text: ".12" beats ".3", even though "3"
    // sorts after "1" as text.
    WriteFile(work_ + "part.asm.3", "assembly v3");
    WriteFile(work_ + "part.asm.12", "assembly v12");
    ASSERT_TRUE(vc.BathCheckin({std::to_string(key)}, {"part.asm"}));
    EXPECT_EQ(reporter_.rows.back().name, work_ + "part.asm.12");
    EXPECT_EQ(ServerContent(key), "assembly v12");
}

TEST_F(VcE2e, WorkingFolderMappingProposesFoldersBelowTheMappedOne) {
    TRobotVcServer server(Settings(demo_));
    // My Documents is mapped to work_ + "mine", so the folders below it get proposals under that
    // path.
    ASSERT_TRUE(SetWorkPath(cfg_, myDocs_, work_ + "mine", prompter_, 1));
    const TFileItem draft = Entry(kDemoUser, drafts_, "draft.txt");
    TVersionControl vc(server, reporter_, prompter_, cfg_, 1);
    // Draft lies in Drafts, below the mapped My Documents, so the proposal is the mapped path plus
    // "Drafts/", and the last and root folders are not used.
    EXPECT_EQ(vc.ProposedFolder(draft.Id, "/last/", "/root/"), work_ + "mine/Drafts/");
    EXPECT_EQ(ProposedWorkPath(server, cfg_, drafts_, "/root/"), work_ + "mine/Drafts/");
    // Projects has no mapping above it, so the proposal is the root plus the owner's name and the
    // folder. The missing slash after "/root" is added.
    EXPECT_EQ(ProposedWorkPath(server, cfg_, projects_, "/root"), "/root/Demo User/Projects/");
    // Folder 0 gives the root itself.
    EXPECT_EQ(ProposedWorkPath(server, cfg_, 0, "/root/"), "/root/");

    // A check-out into the proposal and the difference view of the mapped folder agree.
    ASSERT_TRUE(
        vc.Checkout({std::to_string(draft.Id)}, {"draft.txt"}, vc.ProposedFolder(draft.Id, "", ""), false, false));
    TDiffView view(server, prompter_, cfg_, "/root/", 1);
    view.Init(kDemoUser, drafts_);
    EXPECT_EQ(view.LocalPath(), work_ + "mine/Drafts/");
    view.Refresh();
    ASSERT_EQ(view.ServerRows().size(), 1u);
    // The checkout wrote the server's time onto the file, so the two sides compare as the same.
    EXPECT_EQ(view.ServerRows()[0].DrawType, DT_Same);
    EXPECT_FALSE(view.ServerRows()[0].Item.CheckOutUser.empty());
}

TEST_F(VcE2e, ComparisonCodesOnAPreparedFolder) {
    TRobotVcServer server(Settings(demo_));
    for (const char* name : {"server-only.txt", "local-newer.txt"}) {
        const std::string p = dir_.path() + "/src/" + name;
        WriteFile(p, name);
        int64_t key = 0;
        ASSERT_EQ(server.UploadFile(kDemoUser, myDocs_, p, key), 3) << server.GetLastError();
    }
    std::map<std::string, TDateTime> times;
    for (const auto& e : Entries(kDemoUser, myDocs_)) times[e.Name] = e.ModifyTime;
    const std::string local = work_ + "cmp/";
    auto put = [&](const std::string& name, TDateTime t) {
        WriteFile(local + name, "x");
        SetLocalFileModifyTime(local + name, t);
    };
    put("NOTES.TXT", times["notes.txt"] + 1.0 / 86400);  // within 2 seconds, any case
    // The local copy is an hour older, so the server side is newer.
    put("budget.csv", times["budget.csv"] - kHour);
    put("local-newer.txt", times["local-newer.txt"] + kHour);
    // This file exists only locally; its time does not affect the code it gets.
    put("local-only.txt", times["notes.txt"]);
    // An empty local Drafts folder pairs with the server's Drafts. Folder rows come first, so
    // Drafts is at row 0 and is the last folder row.
    fs::create_directories(local + "Drafts");

    TDiffView view(server, prompter_, cfg_, "/root/", 1);
    view.Init(kDemoUser, myDocs_);
    view.SetLocalPath(local);
    view.Refresh();
    // Server and local rows are paired by index. A filler server row stands for a name that exists
    // only locally, so the local row's name and code are used for it.
    std::map<std::string, int> codes;
    for (size_t i = 0; i < view.ServerRows().size(); ++i) {
        const TDiffRow& s = view.ServerRows()[i];
        const TDiffRow& l = view.LocalRows()[i];
        codes[s.Filler ? l.Item.Name : s.Item.Name] = s.Filler ? l.DrawType : s.DrawType;
    }
    EXPECT_EQ(codes["notes.txt"], DT_Same);
    EXPECT_EQ(codes["budget.csv"], DT_ServerNewer);
    EXPECT_EQ(codes["local-newer.txt"], DT_LocalNewer);
    EXPECT_EQ(codes["local-only.txt"], DT_LocalOnly);
    EXPECT_EQ(codes["server-only.txt"], DT_ServerOnly);
    EXPECT_EQ(view.ServerRows()[0].Item.Name, "Drafts");
    EXPECT_EQ(view.LastFolderIndex(), 0);

    // Get the latest of the blue row; then only the differing rows remain.
    for (size_t i = 0; i < view.ServerRows().size(); ++i)
        if (!view.ServerRows()[i].Filler && view.ServerRows()[i].Item.Name == "budget.csv")
            view.GetLatest({static_cast<int>(i)});
    EXPECT_EQ(ReadFile(local + "budget.csv"), ServerContent(Entry(kDemoUser, myDocs_, "budget.csv").Id));
    view.Refresh();
    // ShowDifference keeps only the rows that differ, so the refreshed budget.csv must be gone.
    view.ShowDifference();
    for (const auto& row : view.ServerRows())
        if (!row.Filler) {
            EXPECT_NE(row.Item.Name, "budget.csv");
        }
}

TEST_F(VcE2e, LatestVersionsWithAllIntoTheWorkRootAndAMappedFolder) {
    TRobotVcServer server(Settings(demo_));
    const std::string root = work_ + "root/";
    fs::create_directories(root);
    const TFileItem notes = Entry(kDemoUser, myDocs_, "notes.txt");
    const TFileItem budget = Entry(kDemoUser, myDocs_, "budget.csv");
    const std::string base = root + "My Documents/";
    WriteFile(base + "notes.txt", "newer notes");
    SetLocalFileModifyTime(base + "notes.txt", notes.ModifyTime + kHour);
    WriteFile(base + "budget.csv", "newer budget");
    SetLocalFileModifyTime(base + "budget.csv", budget.ModifyTime + kHour);

    TGetNewVer g(server, reporter_, prompter_, cfg_, root, 1);
    // With no mapping yet, Init returns the work root, and My Documents' files go under root + "My
    // Documents/".
    ASSERT_EQ(g.Init(kDemoUser, myDocs_), root);
    // The first question about a newer local copy is answered All, which also covers the second,
    // so only one question is shown.
    prompter_.answers = {Prompter::Answer::All};
    ASSERT_TRUE(g.Confirm(root, true));
    EXPECT_EQ(prompter_.shown.size(), 1u);  // "all" answered the second newer copy
    EXPECT_EQ(ReadFile(base + "notes.txt"), ServerContent(notes.Id));
    EXPECT_EQ(ReadFile(base + "budget.csv"), ServerContent(budget.Id));
    EXPECT_EQ(ReadFile(base + "Drafts/draft.txt"), ServerContent(Entry(kDemoUser, drafts_, "draft.txt").Id));
    EXPECT_EQ(reporter_.rows.back().name, "Process completed");
    EXPECT_EQ(reporter_.rows.size(), 4u);

    // A mapped folder stands for the server folder itself; sub-folders go below it.
    ASSERT_TRUE(SetWorkPath(cfg_, myDocs_, work_ + "mapped", prompter_, 1));
    RecordingReporter again;
    TGetNewVer m(server, again, prompter_, cfg_, root, 1);
    // Once mapped, the target is the mapped folder itself, not the root plus the folder name.
    const std::string target = m.Init(kDemoUser, myDocs_);
    EXPECT_EQ(target, work_ + "mapped/");
    ASSERT_TRUE(m.Confirm(target, true));
    EXPECT_TRUE(LocalFileExists(work_ + "mapped/notes.txt"));
    EXPECT_TRUE(LocalFileExists(work_ + "mapped/Drafts/draft.txt"));
    // Run again: everything has the server's time; only the completion row.
    RecordingReporter third;
    TGetNewVer m2(server, third, prompter_, cfg_, root, 1);
    // Every file now carries the server's time, so nothing is downloaded and only the completion
    // row is reported.
    ASSERT_TRUE(m2.Confirm(m2.Init(kDemoUser, myDocs_), true));
    ASSERT_EQ(third.rows.size(), 1u);
}

TEST_F(VcE2e, BatchDownloadWithOneFailure) {
    TRobotVcServer server(Settings(demo_));
    const TFileItem notes = Entry(kDemoUser, myDocs_, "notes.txt");
    TBatchDownload run(server, reporter_, 1);
    // Keys and names are parallel lists. 987654321 is a key the server does not have. The folder
    // part of each name is dropped, so the file lands directly in work_.
    run.Init({std::to_string(notes.Id), "987654321"}, {"My Documents/notes.txt", "x/gone.txt"});
    const auto r = run.Run(work_, false);
    EXPECT_EQ(r.Succeeded, 1);
    EXPECT_EQ(r.Failed, 1);
    // MonitorShown reports whether the batch's outcome rows were shown.
    EXPECT_TRUE(r.MonitorShown);
    EXPECT_EQ(ReadFile(work_ + "notes.txt"), ServerContent(notes.Id));
    ASSERT_EQ(reporter_.rows.size(), 2u);
    EXPECT_EQ(reporter_.rows[0].text, "Successfully downloaded");
    EXPECT_EQ(reporter_.rows[1].name, work_ + "gone.txt");
    EXPECT_FALSE(reporter_.rows[1].text.empty());
    EXPECT_FALSE(LocalFileExists(work_ + "gone.txt"));
}

// A window's bar and Cancel on the port: one progress call per 32 KiB block, the end, and a Cancel that stops a download within a block and skips the rest of
// a batch download.
TEST_F(VcE2e, TransferProgressAndCancelThroughThePort) {
    TRobotVcServer server(Settings(demo_));
    const std::string src = dir_.path() + "/src/big.bin";
    // The file is ten 32 KiB blocks plus 5 bytes, 327685 bytes, so 10 to 12 block calls allow for
    // the partial block and an end call.
    WriteFile(src, std::string(10 * 32768 + 5, 'p'));
    TTransferProgress progress;
    int blocks = 0;
    progress.OnBlock = [&](int64_t, int64_t) { ++blocks; };
    server.SetProgress(&progress);
    int64_t key = 0;
    ASSERT_EQ(server.UploadFile(kDemoUser, projects_, src, key), 3) << server.GetLastError();
    EXPECT_GE(blocks, 10);
    EXPECT_LE(blocks, 12);
    EXPECT_TRUE(progress.FileEnded());
    EXPECT_EQ(progress.FileDone(), 10 * 32768 + 5);

    blocks = 0;
    // Reset clears the counts from the upload but keeps the same object on the server.
    progress.Reset();
    progress.OnBlock = [&](int64_t, int64_t) {
        // The second block cancels, so at most one more block arrives before the download stops.
        if (++blocks == 2) progress.Cancel();
    };
    const std::string dst = work_ + "cancelled/big.bin";
    fs::create_directories(work_ + "cancelled");
    // Any code other than 10 means the download did not complete.
    EXPECT_NE(server.DownloadFile(dst, "[IsReplace]True[/IsReplace]", key), 10);
    EXPECT_LE(blocks, 3);
    EXPECT_LT(progress.FileDone(), 10 * 32768 + 5);

    // Cancelled before a batch download: nothing is requested.
    TBatchDownload run(server, reporter_, 1);
    run.Init({std::to_string(key)}, {"big.bin"});
    const auto r = run.Run(work_ + "cancelled/", false);
    EXPECT_EQ(r.Succeeded + r.Failed, 0);
    // Detaches progress from the server before the test ends and progress is destroyed.
    server.SetProgress(nullptr);
}

}  // namespace
}  // namespace zt
