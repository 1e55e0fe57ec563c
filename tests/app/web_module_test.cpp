/*
 * Exercises TWebModule against recording fakes. RecordingActions turns each action into one log
 * line and returns scripted outcomes, RecordingWindow logs when it is closed and freed, and
 * RecordingPrompter logs info and error messages. Fixture builds a module with fixed settings and
 * a hand-off path that cannot exist, so only commands passed to Execute run. ConsentFixture adds a
 * real configuration folder and a server id that can be switched, for the consent questions. The
 * tests cover dispatch by code, consent and remembered answers, polling one command per tick,
 * commands held while a window is open, and the order in which windows close.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/web_module.h"
#include "common/inifile.h"
#include "common/language.h"
#include "platform/xdg.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

// Joins with '|' and puts no separator before the first item, so {"1","2"} gives "1|2" and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
    return out;
}

// A window that writes to the shared log when it is closed or destroyed, so tests can see the
// order in which the module releases its windows.
class RecordingWindow : public TWebWindow {
public:
    RecordingWindow(std::vector<std::string>& log, std::string name, TRect r, bool ax)
        : log_(log), name_(std::move(name)), r_(r), ax_(ax) {}
    ~RecordingWindow() override { log_.push_back("free " + name_); }
    TRect BoundsRect() const override { return r_; }
    bool IsAxPreview() const override { return ax_; }
    void CloseOleObject() override { log_.push_back("closeole " + name_); }
    // EndSession keeps the windows for which this returns true, as the session test shows.
    bool OutlivesSession() const override { return name_ != "preview"; }  // the editors

private:
    // A reference to the recording actions' log, shared by every window those actions create.
    std::vector<std::string>& log_;
    std::string name_;
    TRect r_;
    bool ax_;
};

// Records every action as one line.
class RecordingActions : public TWebActions {
public:
    std::vector<std::string> log;
    // Outcome switches for the fakes: a false flag, or a nonempty previewMsg, makes the matching
    // action fail.
    bool clipboardOk = true;
    bool viewCopyOk = true;
    bool mailPassed = true;
    std::string previewMsg;
    // The rect every created window reports; the module stores it as the last preview place on
    // destruction.
    TRect windowRect{10, 20, 810, 720};

    bool SetClipboardText(const std::string& t) override {
        log.push_back("clipboard " + t);
        return clipboardOk;
    }
    std::unique_ptr<TWebWindow> Preview(int64_t key, int32_t ver, const std::string& name, const std::string& ct,
                                        const TRect& at, std::string& msg) override {
        log.push_back("preview " + std::to_string(key) + " " + std::to_string(ver) + " " + name + " " + ct + " at " +
                      std::to_string(at.Left) + "," + std::to_string(at.Top) + " " + std::to_string(at.Width()) + "x" +
                      std::to_string(at.Height()));
        msg = previewMsg;
        // A nonempty previewMsg makes Preview fail with that message and return no window.
        if (!msg.empty()) return nullptr;
        return std::make_unique<RecordingWindow>(log, "preview", windowRect, true);
    }
    bool OpenViewCopy(const std::string& cmd, std::string& msg) override {
        log.push_back("viewcopy " + cmd);
        if (!viewCopyOk) msg = "download failed";
        return viewCopyOk;
    }
    std::unique_ptr<TWebWindow> OpenOfficeEditor(const std::string& name, const std::string& ext, int64_t key,
                                                 const TEditPlacement& p) override {
        log.push_back("office " + name + " " + ext + " " + std::to_string(key) + " at " +
                      std::to_string(p.Bounds.Left) + "," + std::to_string(p.Bounds.Top) + " " +
                      std::to_string(p.Bounds.Width()) + "x" + std::to_string(p.Bounds.Height()) + " " + p.Caption);
        return std::make_unique<RecordingWindow>(log, "office", windowRect, false);
    }
    std::unique_ptr<TWebWindow> OpenTextEditor(const std::string& name, const std::string& ext, int64_t key,
                                               const TEditPlacement&) override {
        log.push_back("text " + name + " " + ext + " " + std::to_string(key));
        return std::make_unique<RecordingWindow>(log, "text", windowRect, false);
    }
    void SetCheckOutFolder(const std::string& root, const std::string& cp, int32_t f) override {
        log.push_back("checkoutfolder " + root + " " + cp + " " + std::to_string(f));
    }
    void GetLatestVersions(int32_t o, const std::string& cp, int32_t f) override {
        log.push_back("latest " + std::to_string(o) + " " + cp + " " + std::to_string(f));
    }
    // Set: the check-out dialog stays open after the action returned (a modal window shown without
    // waiting), holding the executor until checkOutClosed runs.
    bool checkOutStaysOpen = false;
    std::function<void()> checkOutClosed;
    void CheckOut(const std::vector<std::string>& k, const std::vector<std::string>& n,
                  const std::string& cp) override {
        log.push_back("checkout " + Join(k) + " " + Join(n) + " " + cp);
        // Keeps the release function from HoldExecutor; until it is called, the module reports
        // Held and runs no queued command.
        if (checkOutStaysOpen) checkOutClosed = HoldExecutor();
    }
    void CancelCheckOut(const std::vector<std::string>& k, const std::vector<std::string>& n,
                        const std::string&) override {
        log.push_back("cancel " + Join(k) + " " + Join(n));
    }
    void CheckIn(const std::vector<std::string>& k, const std::vector<std::string>& n, const std::string&) override {
        log.push_back("checkin " + Join(k) + " " + Join(n));
    }
    void ScanAndUpload(int32_t o, int32_t f, int32_t a) override {
        log.push_back("scan " + std::to_string(o) + " " + std::to_string(f) + " " + std::to_string(a));
    }
    std::vector<TClipboardFileInfo> clipFiles;
    std::vector<TClipboardFileInfo> ClipboardFiles() override { return clipFiles; }
    void UploadClipboardFiles(int32_t o, int32_t f, const std::vector<std::string>& files) override {
        log.push_back("clipupload " + std::to_string(o) + " " + std::to_string(f) + " " + Join(files));
    }
    // Scripted answers to the questions, in order; none left answers No.
    struct TAnswer {
        bool yes;
        bool dontAskAgain;
    };
    std::vector<TAnswer> answers;
    // Every question received, so tests can inspect its items and texts.
    std::vector<TConsentQuestion> asked;
    // Runs while the question is open (the timer ticks of its event loop).
    std::function<void()> whileAsking;
    bool Confirm(const TConsentQuestion& q, bool& dontAskAgain) override {
        asked.push_back(q);
        log.push_back("ask " + std::to_string(q.Code));
        if (whileAsking) whileAsking();
        // With no scripted answer left, the answer is No and no choice is remembered.
        TAnswer a{false, false};
        if (!answers.empty()) {
            a = answers.front();
            answers.erase(answers.begin());
        }
        dontAskAgain = a.dontAskAgain;
        return a.yes;
    }
    bool TestMail(const std::string& params) override {
        log.push_back("mail " + params);
        return mailPassed;
    }
    void BatchDownload(const std::vector<std::string>& k, const std::vector<std::string>& n) override {
        log.push_back("batchdownload " + Join(k) + " " + Join(n));
    }
    void ShowHint(const std::string& t) override { log.push_back("hint " + t); }
    void EndSession() override { log.push_back("end session"); }
    std::vector<std::string> noOffice;  // extensions the Office editor cannot take here
    // Every extension not listed in noOffice is accepted.
    bool CanEditInOffice(const std::string& ext) override {
        return std::find(noOffice.begin(), noOffice.end(), ext) == noOffice.end();
    }
};

class RecordingPrompter : public Prompter {
public:
    std::vector<std::string> log;
    void Info(const std::string& c, const std::string& t) override { log.push_back("info " + c + ": " + t); }
    void Error(const std::string& c, const std::string& t) override { log.push_back("error " + c + ": " + t); }
    // Prompts made through the prompter itself always get Yes or Ok; the consent questions go
    // through RecordingActions::Confirm instead.
    bool YesNo(const std::string&, const std::string&) override { return true; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

struct Fixture {
    RecordingActions actions;
    RecordingPrompter prompter;
    TWebCommand queue;
    std::vector<std::string> stored;
    std::unique_ptr<TWebModule> module;

    // Language 2 is the default here; the mail test shows that 2 gives Chinese texts and 1 gives
    // English ones.
    explicit Fixture(int language = 2) {
        TWebModuleSettings s;
        s.Language = language;
        s.ClientPath = "/cfg/Zt/";
        // Given as left, top, right, bottom: a preview opens at 100,50 with size 800x680, since
        // 900-100 = 800 and 730-50 = 680.
        s.LastPreviewRect = TRect{100, 50, 900, 730};
        s.WorkRoot = [] { return std::string("/work/root/"); };
        // Records each stored place as left,top,width,height.
        s.StorePreviewRect = [this](int l, int t, int w, int h) {
            stored.push_back(std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(w) + "," +
                             std::to_string(h));
        };
        // The hand-off path names a folder that does not exist, so polling never finds a file and
        // only Execute brings commands.
        module = std::make_unique<TWebModule>(actions, prompter, s, queue, "/nonexistent/WebCmd.txt", nullptr);
    }
};

// Each case runs on a fresh fixture and expects at most one action line followed by at most one
// hint line, with Execute returning the hint text. The cases show that a missing filever is passed
// as -1 and a missing ctparams as an empty type, and that the lower-cased extension chooses the
// Office editor, the text editor or the clipboard edit hand-off. They also show that key lists
// drop blanks and spaces, that a non-numeric id reads as 0, that &nbsp; in names becomes a space
// in either letter case, and that unknown codes do nothing.
TEST(WebModule, DispatchesEveryCode) {
    struct Case {
        int code;
        std::string cmd;
        std::string action;  // the one line the action records ("" = none)
        std::string hint;    // the hint shown ("" = none)
    } cases[] = {
        {11, "[TranStyle]1[/TranStyle]", "clipboard [TranStyle]1[/TranStyle]", ""},
        {12, "[Key]5[/Key]", "clipboard [Key]5[/Key]", ""},
        {13, "[filekey]5[/filekey][filename]a.pdf[/filename][ctparams]p=1[/ctparams]",
         "preview 5 -1 a.pdf p=1 at 100,50 800x680", ""},
        {13, "[filekey]5[/filekey][filever]3[/filever][filename]a.pdf[/filename]",
         "preview 5 3 a.pdf  at 100,50 800x680", ""},
        {13, "[filekey]x[/filekey]", "", "File parameter error!"},
        {14, "[filekey]5[/filekey]", "viewcopy [filekey]5[/filekey]", ""},
        {14, "[filename]a[/filename]", "", "File parameter error!"},
        {15, "[filekey]5[/filekey][filename]Report.DOCX[/filename]",
         "office Report.DOCX docx 5 at 100,50 800x680 Report.DOCX", ""},
        {15, "[filekey]5[/filekey][filename]a.et[/filename]", "office a.et et 5 at 100,50 800x680 a.et", ""},
        {15, "[filekey]6[/filekey][filename]n.TXT[/filename]", "text n.TXT txt 6", ""},
        {15, "[filekey]7[/filekey][filename]d.pdf[/filename]", "clipboard [Key]7[/Key][FileName]d.pdf[/FileName]", ""},
        {15, "[filekey]0[/filekey][filename]d.doc[/filename]", "", "File parameter error!"},
        {26, "[filekey]8[/filekey][filename]x.docx[/filename]", "clipboard [Key]8[/Key][FileName]x.docx[/FileName]",
         ""},
        {26, "[filename]x.docx[/filename]", "", "File parameter error!"},
        {16, "[folderId]12[/folderId]", "checkoutfolder /work/root/ /cfg/Zt/ 12", ""},
        {17, "[ownerId]3[/ownerId][folderId]4[/folderId]", "latest 3 /cfg/Zt/ 4", ""},
        {18, "[fileKeys]1, 2,,[/fileKeys][fileName]a.doc,b.doc[/fileName]", "checkout 1|2 a.doc|b.doc /cfg/Zt/", ""},
        // 19, 20 and 22 ask first; unanswered (No) nothing is done and nothing shown.
        {19, "[fileKeys]1[/fileKeys][fileName]a.doc[/fileName]", "ask 19", ""},
        {20, "[fileKeys]1[/fileKeys][fileName]a.doc[/fileName]", "ask 20", ""},
        {21, "[ownerId]1[/ownerId][folderId]2[/folderId][arcid]3[/arcid]", "scan 1 2 3", ""},
        {21, "[ownerId]x[/ownerId]", "scan 0 0 0", ""},
        {22, "[ownerId]1[/ownerId][folderId]2[/folderId]", "clipupload 1 2 ", ""},  // no files: nothing to ask
        {23, "[params][host]h[/host][/params]", "mail [host]h[/host]", ""},
        {25, "[keys]1|2[/keys][names]a&NBSP;b.doc|c&nbsp;d.doc[/names]", "batchdownload 1|2 a b.doc|c d.doc", ""},
        {24, "[x]1[/x]", "", ""},
        {27, "[x]1[/x]", "", ""},
        {511, "[x]1[/x]", "", ""},
        {0, "[x]1[/x]", "", ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Codes are cast to uint16_t; every code tested here, including 511, fits and reaches the
        // module unchanged.
        std::string shown = f.module->Execute(TWebCmd{static_cast<uint16_t>(c.code), c.cmd});
        std::vector<std::string> want;
        if (!c.action.empty()) want.push_back(c.action);
        if (!c.hint.empty()) want.push_back("hint " + c.hint);
        EXPECT_EQ(f.actions.log, want) << c.code << " " << c.cmd;
        EXPECT_EQ(shown, c.hint) << c.code << " " << c.cmd;
    }
}

// A fixture whose configuration folder is real, for the check-out record and the remembered answers.
struct ConsentFixture {
    test::XdgSandbox box;
    RecordingActions actions;
    RecordingPrompter prompter;
    TWebCommand queue;
    std::string server = "h1:8088";
    std::unique_ptr<TWebModule> module;

    explicit ConsentFixture(int language = 1) {
        TWebModuleSettings s;
        s.Language = language;
        s.ClientPath = box.Root() + "/cfg/";
        platform::MakeFolders(s.ClientPath);
        // Reads server at each call, so a test can change it between commands to act as another
        // server.
        s.ServerId = [this] { return server; };
        module = std::make_unique<TWebModule>(actions, prompter, s, queue, box.Root() + "/WebCmd.txt", nullptr);
    }
    std::string ClientPath() const { return box.Root() + "/cfg/"; }
};

TEST(WebConsent, CheckInAndCancelWaitForYesAndCanStopAskingForOneServer) {
    // Both codes go through the same steps. The log is not cleared between the first two steps, so
    // the second check sees the No run's ask line first.
    for (int code : {WC_CheckIn, WC_CancelCheckOut}) {
        SCOPED_TRACE(code);
        ConsentFixture f;
        // Key 7 is recorded as checked out to /w/a.doc and key 8 is not, which gives the two
        // different question items.
        TIniFile(f.ClientPath() + kCheckoutRecordFile).WriteString("7", "CheckoutPath", "/w/a.doc");
        const std::string cmd = "[fileKeys]7,8[/fileKeys][fileName]a.doc,../b.doc[/fileName]";
        const std::string action = code == WC_CheckIn ? "checkin 7|8 a.doc|../b.doc" : "cancel 7|8 a.doc|../b.doc";
        const std::string ask = "ask " + std::to_string(code);

        // No: nothing happens. The question lists each document with the local file a check-in takes.
        f.actions.answers = {{false, true}};  // the box does not count when the answer is No
        f.module->Execute(TWebCmd{static_cast<uint16_t>(code), cmd});
        EXPECT_EQ(f.actions.log, std::vector<std::string>{ask});
        ASSERT_EQ(f.actions.asked.size(), 1u);
        const TConsentQuestion& q = f.actions.asked[0];
        EXPECT_EQ(q.Items, (std::vector<std::string>{"a.doc  ←  /w/a.doc", "../b.doc (not checked out here)"}));
        EXPECT_EQ(q.RememberText, "Don't ask again for this server");
        EXPECT_EQ(q.Caption, "Hint");

        // Yes without the box: done, and asked again next time.
        f.actions.answers = {{true, false}, {true, true}};
        f.module->Execute(TWebCmd{static_cast<uint16_t>(code), cmd});
        f.module->Execute(TWebCmd{static_cast<uint16_t>(code), cmd});
        // The trace is: ask from the No run, then ask and action for Yes without the box, then ask
        // and action for Yes with the box, which is remembered.
        EXPECT_EQ(f.actions.log, (std::vector<std::string>{ask, ask, action, ask, action}));
        // After "don't ask again" that server's commands of this code run at once.
        f.actions.log.clear();
        f.module->Execute(TWebCmd{static_cast<uint16_t>(code), cmd});
        EXPECT_EQ(f.actions.log, std::vector<std::string>{action});
        // ...but not the other code, nor another server.
        const int other = code == WC_CheckIn ? WC_CancelCheckOut : WC_CheckIn;
        f.actions.log.clear();
        f.module->Execute(TWebCmd{static_cast<uint16_t>(other), cmd});
        EXPECT_EQ(f.actions.log, std::vector<std::string>{"ask " + std::to_string(other)});
        f.server = "h2:8088";
        f.actions.log.clear();
        f.module->Execute(TWebCmd{static_cast<uint16_t>(code), cmd});
        EXPECT_EQ(f.actions.log, std::vector<std::string>{ask});
    }
}

TEST(WebConsent, ClipboardUploadListsNameSizeAndDestinationAndUploadsOnlyThoseFiles) {
    ConsentFixture f;
    // Sizes: 1679 bytes shows as 1.6 KB, 3 << 30 as 3.0 GB, and -1 as an unknown size '?'. Each
    // item leads with the file name, followed by the full path.
    f.actions.clipFiles = {{"/home/u/secret/id_rsa", 1679}, {"/home/u/big.iso", 3LL << 30}, {"/gone", -1}};
    f.module->Execute(TWebCmd{WC_ClipboardUpload, "[ownerId]2[/ownerId][folderId]101[/folderId]"});
    EXPECT_EQ(f.actions.log, std::vector<std::string>{"ask 22"});  // No: nothing uploaded
    ASSERT_EQ(f.actions.asked.size(), 1u);
    const TConsentQuestion& q = f.actions.asked[0];
    EXPECT_EQ(q.Items, (std::vector<std::string>{"id_rsa  (1.6 KB)  /home/u/secret/id_rsa",
                                                 "big.iso  (3.0 GB)  /home/u/big.iso", "gone  (?)  /gone"}));
    EXPECT_NE(q.Text.find("Upload to: owner 2, folder 101"), std::string::npos);
    EXPECT_EQ(q.RememberText, "");  // every upload is asked

    // Yes with the box ticked uploads exactly the listed paths, yet the next upload is asked again
    // because the box is not remembered for uploads.
    f.actions.answers = {{true, true}};
    f.module->Execute(TWebCmd{WC_ClipboardUpload, "[ownerId]2[/ownerId][folderId]101[/folderId]"});
    EXPECT_EQ(f.actions.log.back(), "clipupload 2 101 /home/u/secret/id_rsa|/home/u/big.iso|/gone");
    f.actions.log.clear();
    f.module->Execute(TWebCmd{WC_ClipboardUpload, "[ownerId]2[/ownerId][folderId]101[/folderId]"});
    EXPECT_EQ(f.actions.log, std::vector<std::string>{"ask 22"});
}

TEST(WebConsent, QuestionsExistInBothLanguages) {
    // HSL_CN and HSL_ENG select the two text sets; every question text must exist in both, and the
    // check-in text must differ between them.
    const TWebConsentTexts cn = TWebConsentTexts::For(HSL_CN), en = TWebConsentTexts::For(HSL_ENG);
    EXPECT_EQ(cn.Caption, "提示");
    EXPECT_EQ(cn.DontAskAgain, "对此服务器不再询问");
    for (const auto* t : {&cn, &en})
        for (const std::string* s : {&t->CheckIn, &t->CancelCheckOut, &t->ClipboardUpload, &t->Destination, &t->Yes,
                                     &t->No, &t->FileList, &t->NotCheckedOut})
            EXPECT_FALSE(s->empty());
    EXPECT_NE(cn.CheckIn, en.CheckIn);
    // Sizes under 1024 are shown in whole bytes; from 1024 on, one decimal place is shown, so 1024
    // gives 1.0 KB and 5 << 20 gives 5.0 MB.
    EXPECT_EQ(ConsentSizeText(0), "0 B");
    EXPECT_EQ(ConsentSizeText(1023), "1023 B");
    EXPECT_EQ(ConsentSizeText(1024), "1.0 KB");
    EXPECT_EQ(ConsentSizeText(5LL << 20), "5.0 MB");
}

TEST(WebModule, OfficeTypesTheEditorCannotTakeGoToTheEditMonitorAlsoInProcess) {
    Fixture f;
    f.actions.noOffice = {"et", "docx"};
    // PendingCommands() is process-wide state, so the test clears it here and again at the end so
    // that other tests are not affected.
    PendingCommands().InProcessEditCommand.clear();
    f.module->Execute(TWebCmd{15, "[filekey]5[/filekey][filename]a.et[/filename]"});
    f.module->Execute(TWebCmd{15, "[filekey]6[/filekey][filename]b.xls[/filename]"});
    EXPECT_EQ(f.actions.log, (std::vector<std::string>{"clipboard [Key]5[/Key][FileName]a.et[/FileName]",
                                                       "office b.xls xls 6 at 100,50 800x680 b.xls"}));
    // Only the document sent to the clipboard path set the in-process copy; the xls document
    // opened in Office left it alone.
    EXPECT_EQ(PendingCommands().InProcessEditCommand, "[Key]5[/Key][FileName]a.et[/FileName]");
    f.module->Execute(TWebCmd{26, "[filekey]8[/filekey][filename]x.dwg[/filename]"});
    // Code 26 always uses the edit hand-off, here for a dwg file, and replaces the earlier
    // in-process copy.
    EXPECT_EQ(PendingCommands().InProcessEditCommand, "[Key]8[/Key][FileName]x.dwg[/FileName]");
    PendingCommands().InProcessEditCommand.clear();
}

TEST(WebModule, FailuresOfActionsShowTheirMessage) {
    Fixture f;
    f.actions.viewCopyOk = false;
    EXPECT_EQ(f.module->Execute(TWebCmd{14, "[filekey]5[/filekey]"}), "download failed");
    f.actions.previewMsg = "no viewer";
    EXPECT_EQ(f.module->Execute(TWebCmd{13, "[filekey]5[/filekey]"}), "no viewer");
    f.actions.clipboardOk = false;
    EXPECT_EQ(f.module->Execute(TWebCmd{11, "x"}), "");  // failure with an empty message shows nothing
    EXPECT_EQ(f.actions.log.back(), "clipboard x");
}

TEST(WebModule, MailTestReportsInTheLanguage) {
    Fixture cn(2);
    cn.module->Execute(TWebCmd{23, "[params]p[/params]"});
    // With language 2 the passed test's notice is in Chinese, and with language 1 it is in
    // English; a failed test shows nothing through the prompter.
    EXPECT_EQ(cn.prompter.log, std::vector<std::string>{"info 提示: 测试通过，请返回页面保存设置并重启文档服务！"});
    Fixture en(1);
    en.module->Execute(TWebCmd{23, "[params]p[/params]"});
    EXPECT_EQ(en.prompter.log,
              std::vector<std::string>{
                  "info Notice: test is passed, please return to save the settings and restart the service!"});
    Fixture failed;
    failed.actions.mailPassed = false;
    failed.module->Execute(TWebCmd{23, "[params]p[/params]"});
    EXPECT_TRUE(failed.prompter.log.empty());
}

TEST(WebModule, BatchDownloadListsPairByPosition) {
    std::vector<std::string> k, n;
    // Keys and names are split on '|' and paired by position; a position where both are empty is
    // dropped, so 1||3| with a||c| leaves two pairs.
    PairBatchDownloadLists("1||3|", "a||c|", k, n);
    EXPECT_EQ(Join(k), "1|3");
    EXPECT_EQ(Join(n), "a|c");
    PairBatchDownloadLists("1|2|3", "a||c", k, n);  // an empty name keeps its place
    EXPECT_EQ(Join(k), "1|2|3");
    EXPECT_EQ(n, (std::vector<std::string>{"a", "", "c"}));
    // The outputs are replaced on each call, so the vectors reused from the earlier call end up
    // empty for empty input.
    PairBatchDownloadLists("", "", k, n);
    EXPECT_TRUE(k.empty());
}

TEST(WebModule, PollTakesOneCommandPerTick) {
    test::XdgSandbox box;
    RecordingActions actions;
    RecordingPrompter prompter;
    TWebCommand queue;
    std::string path = box.Root() + "/WebCmd.txt";
    // Default settings and a real path inside the sandbox, so hand-off files written here are
    // found.
    TWebModule module(actions, prompter, TWebModuleSettings{}, queue, path, nullptr);
    EXPECT_EQ(module.DoWebMessage(), "");  // nothing waiting
    EXPECT_TRUE(actions.log.empty());

    // A queued command and a hand-off file exist at once: each call runs one command, the queue
    // first.
    queue.Add(TWebCmd{11, "first"});
    ASSERT_TRUE(WriteHandOffFile(path, TWebCmd{12, "second"}));
    module.DoWebMessage();
    EXPECT_EQ(actions.log, std::vector<std::string>{"clipboard first"});
    // The file is already gone after the first tick, though its command runs only on the second,
    // so it was taken into the queue before running.
    EXPECT_FALSE(test::PathExists(path));
    module.DoWebMessage();
    EXPECT_EQ(actions.log.back(), "clipboard second");

    test::WriteWholeFile(path, "");  // an empty hand-off file: parameter error
    EXPECT_EQ(module.DoWebMessage(), "Parameter error!");
    EXPECT_EQ(actions.log.back(), "hint Parameter error!");
    // The empty file's command was run, not left in the queue.
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(WebModule, CommandsSentWhileAWindowIsOpenWaitInOrderAndNoneIsLost) {
    // The check-out dialog (open after its action returned) and a consent question (open inside the
    // action, the timer polling from its event loop): commands sent meanwhile are taken from the
    // hand-off file at once, since the next start overwrites it, and run in order once it is closed.
    for (bool question : {false, true}) {
        // Both branches open one window that holds the module, send two commands while it is open,
        // and check that they run in order after it closes.
        SCOPED_TRACE(question ? "question" : "dialog");
        test::XdgSandbox box;
        RecordingActions actions;
        RecordingPrompter prompter;
        TWebCommand queue;
        const std::string path = box.Root() + "/WebCmd.txt";
        TWebModuleSettings settings;
        settings.ClientPath = box.Root() + "/";
        auto module = std::make_unique<TWebModule>(actions, prompter, settings, queue, path, nullptr);
        const size_t opened = 1;  // the log line of the window's own command
        auto sendWhileOpen = [&] {
            for (const TWebCmd& c : {TWebCmd{11, "second"}, TWebCmd{12, "third"}}) {
                ASSERT_TRUE(WriteHandOffFile(path, c));
                EXPECT_EQ(module->DoWebMessage(), "");
                EXPECT_FALSE(test::PathExists(path)) << "the hand-off file is taken while the window is open";
                EXPECT_EQ(actions.log.size(), opened) << "nothing runs meanwhile";
            }
            EXPECT_EQ(queue.Count(), 2u);
            // The module reports Held for as long as the window is open.
            EXPECT_TRUE(module->Held());
        };
        if (question) {
            actions.whileAsking = sendWhileOpen;
            // No leaves the check-out alone; the question closes when Confirm returns, and that
            // releases the hold.
            actions.answers = {{false, false}};
            ASSERT_TRUE(WriteHandOffFile(path, TWebCmd{20, "[fileKeys]5[/fileKeys][fileName]a.txt[/fileName]"}));
            module->DoWebMessage();
            EXPECT_EQ(actions.log.front(), "ask 20");
        } else {
            actions.checkOutStaysOpen = true;
            ASSERT_TRUE(WriteHandOffFile(path, TWebCmd{18, "[fileKeys]5[/fileKeys][fileName]a.txt[/fileName]"}));
            module->DoWebMessage();
            // CheckOut captured the dialog's release function, so the module stays held until that
            // function is called.
            ASSERT_TRUE(actions.checkOutClosed);
            sendWhileOpen();
            actions.checkOutClosed();
            actions.checkOutClosed();  // a second release changes nothing
        }
        // After release, each tick runs one waiting command: second, then third.
        EXPECT_FALSE(module->Held());
        module->DoWebMessage();
        module->DoWebMessage();
        ASSERT_GE(actions.log.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(actions.log.end() - 2, actions.log.end()),
                  (std::vector<std::string>{"clipboard second", "clipboard third"}));
        EXPECT_EQ(queue.Count(), 0u);
    }
    // A window that outlives the executor releases its hold harmlessly.
    RecordingActions actions;
    RecordingPrompter prompter;
    TWebCommand queue;
    actions.checkOutStaysOpen = true;
    {
        // Destroyed while the check-out dialog still holds it; calling the release afterwards must
        // cause no harm.
        TWebModule module(actions, prompter, TWebModuleSettings{}, queue, "/nonexistent/WebCmd.txt", nullptr);
        module.Execute(TWebCmd{18, "[fileKeys]5[/fileKeys]"});
    }
    ASSERT_TRUE(actions.checkOutClosed);
    actions.checkOutClosed();
}

TEST(WebModule, WindowsAreClosedInOrderAndTheLastPlaceIsStored) {
    {
        Fixture f;
        f.module->Execute(TWebCmd{13, "[filekey]1[/filekey][filename]a.pdf[/filename]"});
        f.module->Execute(TWebCmd{15, "[filekey]2[/filekey][filename]b.doc[/filename]"});
        EXPECT_EQ(f.module->OpenWindowCount(), 2u);
        f.actions.log.clear();
        f.module.reset();
        // On destruction the preview is freed directly, the Office editor is asked to close its
        // object before being freed, and the last place is stored once.
        EXPECT_EQ(f.actions.log, (std::vector<std::string>{"free preview", "closeole office", "free office"}));
        // 10,20,800,700 is windowRect 10,20,810,720 written as left, top, width, height.
        EXPECT_EQ(f.stored, std::vector<std::string>{"10,20,800,700"});
    }
}

// Another user signs in: the previews of the earlier user's documents close, the editors stay (their
// edits are not lost), and the actions close their own windows.
TEST(WebModule, AnotherSessionClosesThePreviewsAndKeepsTheEditors) {
    Fixture f;
    f.module->Execute(TWebCmd{13, "[filekey]1[/filekey][filename]a.pdf[/filename]"});
    f.module->Execute(TWebCmd{15, "[filekey]2[/filekey][filename]b.doc[/filename]"});
    f.module->Execute(TWebCmd{13, "[filekey]3[/filekey][filename]c.pdf[/filename]"});
    f.actions.log.clear();
    f.module->EndSession();
    // Both previews are freed before the actions' EndSession runs, and the Office editor stays
    // open.
    EXPECT_EQ(f.actions.log, (std::vector<std::string>{"free preview", "free preview", "end session"}));
    EXPECT_EQ(f.module->OpenWindowCount(), 1u);
    f.actions.log.clear();
    f.module.reset();
    // The editor kept through the session end is still closed and freed when the module is
    // destroyed.
    EXPECT_EQ(f.actions.log, (std::vector<std::string>{"closeole office", "free office"}));
}

}  // namespace
}  // namespace zt
