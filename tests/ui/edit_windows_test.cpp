// The edit windows against ztserver --demo: the text editor's encodings and its saves (stored,
// waiting for approval, refused), cancel, the Office editor driving a headless LibreOffice, and the
// edit monitor's window with its choice for a file no program was seen using.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "../preview/edit_fixture.h"
#include "common/folders.h"
#include "common/unicode.h"
#include "preview/edit_session.h"
#include "preview/office_bridge.h"
#include "preview/ui/edit_monitor_frm.h"
#include "preview/ui/edit_open.h"
#include "preview/ui/office_file_edit_frm.h"
#include "preview/ui/text_file_edit_frm.h"
#include "protocol/job.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"

namespace zt {
namespace {

// std::filesystem::exists with a path throws filesystem_error when the status cannot be read,
// instead of returning false.
bool Exists(const std::string& p) { return std::filesystem::exists(p); }

// Runs events until busy is false: a window's jobs have ended and their ends are handled.
bool SettleWhile(const std::function<bool()>& busy) {
    // Events are processed inside the predicate, so every poll first delivers queued job results
    // and then checks busy. It returns test::WaitFor's result, which is true once busy is false
    // within the 60000 limit.
    return test::WaitFor(
        [&] {
            QApplication::processEvents();
            return !busy();
        },
        60000);
}
// The monitor counts as settled when Busy() is false. An edit window counts as settled when
// TransferRunning() is false.
bool SettleMonitor(TShowEditInfoFrm& m) {
    return SettleWhile([&] { return m.Busy(); });
}
bool Settle(TFileEditBaseFrm& w) {
    return SettleWhile([&] { return w.TransferRunning(); });
}

// The fixture's SetUp starts the demo server world W. A failed start stops the test there and
// reports the server's error.
class EditWindows : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestApp();
        ASSERT_TRUE(W.Start()) << W.Server().Error();
    }
    // Builds the context for an edit window from W's preview server, with its language replaced by
    // lang. S answers every prompt, and the caption is the file name.
    TEditContext Context(THS_Language lang, const std::string& name) {
        TEditContext ctx;
        ctx.Server = W.Preview();
        ctx.Server.Language = lang;
        ctx.Prompt = &S;
        ctx.Caption = name;
        return ctx;
    }
    // The window once its download has ended (settle) or at once.
    std::unique_ptr<TTextFileEditFrm> OpenText(int64_t key, const std::string& name, THS_Language lang,
                                               bool settle = true) {
        // OpenTextEditWindow returns the base window type. The static_cast relies on a "txt"
        // window being a TTextFileEditFrm, and release() hands the one owner over.
        auto w = OpenTextEditWindow(Context(lang, name), key, name, "txt");
        std::unique_ptr<TTextFileEditFrm> text(static_cast<TTextFileEditFrm*>(w.release()));
        // With settle false, the caller gets the window while its download is still running.
        if (settle) {
            EXPECT_TRUE(Settle(*text));
        }
        return text;
    }
    // Inserts at the end through a cursor, as typing would. The document's modified flag is then
    // set.
    static void Append(TTextFileEditFrm& w, const QString& text) {
        QTextCursor c = w.Editor->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }
    // The folder under the sandbox home where the tests expect copies to be kept aside when an
    // upload fails.
    std::string Docs() const { return W.Sandbox().Home().home() + "/Documents/"; }
    test::EditWorld W;
    test::ScriptedServices S;
};

TEST_F(EditWindows, TextIsSavedBackInItsEncodingAsANewVersion) {
    // stored is what the server holds, shown is the decoded editor text, and saved is what the
    // server must hold after the edit. In the second case the stored \r\n shows as a single \n and
    // is written back as \r\n.
    struct {
        const char* name;
        std::string stored;
        QString shown;
        std::string saved;  // after " and more" was typed at the end
    } cases[] = {
        {"utf8.txt", "caf\xC3\xA9\nline two\n", QString::fromUtf8("caf\xC3\xA9\nline two\n"),
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\nline two\n and more"},
        {"utf16.txt", "\xFF\xFE" + Utf8ToUtf16LeBytes("\u4E2D\u6587\r\nline two"),
         QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87\nline two"),
         "\xFF\xFE" + Utf8ToUtf16LeBytes("\u4E2D\u6587\r\nline two and more")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S.Log.clear();
        // Lock returns 1 when the lock is taken. Another user then gets RC_Locked, as the cancel
        // test shows.
        int64_t key = W.Upload("Standards", c.name, c.stored);
        ASSERT_EQ(W.Lock(W.Demo(), key), 1);
        // The download runs on a job's thread: the window is there before the text.
        std::vector<std::string> offThread;
        const std::thread::id ui = std::this_thread::get_id();
        // Records the name of each job that runs off the UI thread. It is cleared again below,
        // before the case's locals go away.
        TJob::SetWorkWatcher([&offThread, ui](const std::string& name) {
            if (std::this_thread::get_id() != ui) offThread.push_back(name);
        });
        auto w = OpenText(key, c.name, HSL_ENG, false);
        EXPECT_TRUE(w->TransferRunning());
        EXPECT_TRUE(w->Editor->toPlainText().isEmpty());
        ASSERT_TRUE(Settle(*w));
        EXPECT_EQ(w->Editor->toPlainText(), c.shown);
        EXPECT_FALSE(w->Editor->document()->isModified());
        EXPECT_TRUE(w->plToolbar->isVisible());
        EXPECT_EQ(w->windowTitle(), QString(c.name));
        EXPECT_TRUE(uikit::UnnamedControls(w.get()).isEmpty())
            << uikit::UnnamedControls(w.get()).join(", ").toStdString();
        // The local working copy. While the edit is open, its path is recorded under the key in
        // the client configuration.
        std::string copy = w->Session().FEditFileName;
        EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), copy);
        Append(*w, " and more");
        // spbSaveClick only starts the upload job and returns before it ends.
        w->spbSaveClick();
        EXPECT_TRUE(S.Log.empty()) << "the upload has not ended yet";
        ASSERT_TRUE(Settle(*w));
        TJob::SetWorkWatcher(nullptr);
        // Two jobs ran off the UI thread: the download and the upload.
        EXPECT_EQ(offThread, (std::vector<std::string>{"edit transfer", "edit transfer"}));
        ASSERT_EQ(S.Log.size(), 1u) << S.Log.back().Text;
        EXPECT_EQ(S.Log[0].Kind, "info");
        EXPECT_EQ(S.Log[0].Caption, "Hint");
        EXPECT_EQ(S.Log[0].Text, "Modified successfully!");
        // The server holds the saved bytes in the file's own encoding, with the typed text at the
        // end.
        EXPECT_EQ(W.Content(key), c.saved);
        EXPECT_FALSE(w->isVisible());
        // After a stored save, the window hides, the working copy is deleted and its record is
        // cleared.
        EXPECT_FALSE(Exists(copy));
        EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");
    }
}

TEST_F(EditWindows, AnUnchangedGbkFileComesBackByteForByteAndAnEditIsStoredInGbk) {
    const std::string gbk = "\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\r\n\xB5\xDA\xB6\xFE\xD0\xD0\r\n";  // 中文文本 / 第二行
    int64_t key = W.Upload("Standards", "gbk.txt", gbk);
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    auto w = OpenText(key, "gbk.txt", HSL_CN);
    // The GBK bytes are read as the system code page encoding, not as UTF-8.
    EXPECT_EQ(w->FFileEncoding, TTextEncoding::Ansi);
    EXPECT_EQ(w->Editor->toPlainText(), QString::fromUtf8("中文文本\n第二行\n"));
    // Saved unchanged: the server finds the same bytes (16, content unchanged), the copy kept aside
    // holds them too.
    w->spbSaveClick();
    ASSERT_TRUE(Settle(*w));
    ASSERT_EQ(S.Log.size(), 1u);
    EXPECT_EQ(S.Log[0].Kind, "error");
    EXPECT_EQ(S.Log[0].Caption, "提示");
    // find is used because the message holds more than the path. It is checked only for the
    // kept-aside path.
    EXPECT_NE(S.Log[0].Text.find("上传错误，文件另存到 -- " + Docs() + "gbk.txt"), std::string::npos) << S.Log[0].Text;
    EXPECT_EQ(test::ReadWholeFile(Docs() + "gbk.txt"), gbk);
    EXPECT_EQ(W.Content(key), gbk);
    EXPECT_TRUE(w->isVisible());  // the text stays for another try

    Append(*w, QString::fromUtf8("第三行"));
    w->spbSaveClick();
    ASSERT_TRUE(Settle(*w));
    ASSERT_EQ(S.Log.size(), 2u);
    EXPECT_EQ(S.Log[1].Text, "修改成功！");
    // The appended text is encoded in GBK and has no line end of its own.
    EXPECT_EQ(W.Content(key), gbk + "\xB5\xDA\xC8\xFD\xD0\xD0");
}

// The stored bytes are Windows-1252. A typed character that the encoding cannot store stops the
// save before any upload, and the error quotes that character.
TEST_F(EditWindows, TextTheEncodingCannotHoldIsNotUploaded) {
    int64_t key = W.Upload("Standards", "latin.txt", "caf\xE9\r\n");
    auto w = OpenText(key, "latin.txt", HSL_ENG);
    EXPECT_EQ(w->Editor->toPlainText(), QString::fromUtf8("caf\xC3\xA9\n"));
    Append(*w, QString::fromUtf8("\xE4\xB8\xAD"));
    w->spbSaveClick();
    ASSERT_TRUE(Settle(*w));
    ASSERT_EQ(S.Log.size(), 1u);
    EXPECT_EQ(S.Log[0].Kind, "error");
    EXPECT_EQ(S.Log[0].Text,
              "The text holds characters that the file's encoding (Windows-1252) cannot store. The file was not "
              "uploaded.\n\"\xE4\xB8\xAD\"");
    EXPECT_EQ(W.Content(key), "caf\xE9\r\n");
    // Nothing was kept aside, so even the Documents folder was not created.
    EXPECT_FALSE(Exists(Docs()));
}

TEST_F(EditWindows, ApprovalFolderFirstSaveWaitsForApprovalTheNextIsRefusedAndKeptAside) {
    int64_t key = W.Upload("Reviews", "clause.txt", "clause 1\n");
    auto first = OpenText(key, "clause.txt", HSL_ENG);
    Append(*first, "clause 2\n");
    first->spbSaveClick();
    ASSERT_TRUE(Settle(*first));
    ASSERT_EQ(S.Log.size(), 1u);
    // The first save goes through with the usual success text, and the checkout record is cleared.
    EXPECT_EQ(S.Log[0].Text, "Modified successfully!");  // the approval line is not shown
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");

    // A new window on the same key downloads the version the server stores, not the one waiting
    // for approval.
    auto second = OpenText(key, "clause.txt", HSL_ENG);
    Append(*second, "clause 3\n");
    second->spbSaveClick();
    ASSERT_TRUE(Settle(*second));
    ASSERT_EQ(S.Log.size(), 2u);
    EXPECT_EQ(S.Log[1].Kind, "error");
    EXPECT_EQ(S.Log[1].Text,
              "The file is in the audit process now and can not be uploaded!\nAn error occurred while "
              "uploading, File saveas to -- " +
                  Docs() + "clause.txt");
    // The second edit starts from the stored version: the first change still waits for approval.
    EXPECT_EQ(test::ReadWholeFile(Docs() + "clause.txt"),
              "\xEF\xBB\xBF"
              "clause 1\nclause 3\n");
    EXPECT_TRUE(second->isVisible());
    // The refused save keeps both the record and the second window's working copy for another try.
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), second->Session().FEditFileName);
    EXPECT_EQ(W.Content(key), "clause 1\n");
}

TEST_F(EditWindows, CancelAsksThenReleasesTheLock) {
    int64_t key = W.Upload("Standards", "draft.txt", "draft\n");
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    auto w = OpenText(key, "draft.txt", HSL_CN);
    // Answers are used in order: the first question gets No and the second gets Yes.
    S.YesNoAnswers = {false, true};
    w->spbCancelClick();
    EXPECT_TRUE(w->isVisible());
    // After No, the window and the server lock are both kept, so another user is refused.
    EXPECT_EQ(W.Lock(W.Alice, key), RC_Locked);
    w->spbCancelClick();
    EXPECT_EQ(S.Texts("yesno"), (std::vector<std::string>{"确认取消编辑？", "确认取消编辑？"}));
    EXPECT_TRUE(w->TransferRunning());  // the lock is released off the window's thread
    ASSERT_TRUE(SettleWhile([&] { return w->TransferRunning(); }));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(W.Lock(W.Alice, key), 1);
    // The copy and its record stay.
    EXPECT_TRUE(Exists(w->Session().FEditFileName));
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), w->Session().FEditFileName);
}

class OfficeEditWindow : public EditWindows {
protected:
    void SetUp() override {
        std::string why;
        // The check runs before EditWindows::SetUp, so a skipped test never starts the server.
        if (!OfficeBridgeAvailable(true, &why)) GTEST_SKIP() << why;
        EditWindows::SetUp();
    }
    // LibreOffice quits on a thread of its own once a window lets it go: before its profile goes.
    void TearDown() override { WaitForOfficeBridges(); }
    // Opens headless, with LibreOffice's profile in the fixture's temporary folder, and waits for
    // the download and open to end.
    std::unique_ptr<TOfficeFileEditFrm> OpenDocx(int64_t key, const std::string& name) {
        TEditContext ctx = Context(HSL_ENG, name);
        ctx.Bridge.Headless = true;
        ctx.Bridge.ProfileDir = Profile.path();
        auto w = OpenOfficeEditWindow(ctx, key, name, "docx");
        std::unique_ptr<TOfficeFileEditFrm> office(static_cast<TOfficeFileEditFrm*>(w.release()));
        EXPECT_TRUE(Settle(*office));
        return office;
    }
    // Builds a real .docx holding text and returns its bytes for upload.
    std::string DocxBytes(const std::string& text) {
        test::TempDir dir;
        std::string p = dir.file("x.docx");
        EXPECT_TRUE(test::MakeDocx(p, text));
        return test::ReadWholeFile(p);
    }
    test::TempDir Profile{"zt-lo-profile"};
};

TEST_F(OfficeEditWindow, SaveAndUploadStoresTheEditedDocumentAsANewVersion) {
    int64_t key = W.Upload("Standards", "report.docx", DocxBytes("Quarterly report"));
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    auto started = std::chrono::steady_clock::now();
    auto w = OpenDocx(key, "report.docx");
    auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(w->DocumentOpen()) << w->StatusText().toStdString() << " / "
                                   << ::testing::PrintToString(S.Texts("error"));
    EXPECT_EQ(w->windowTitle(), "report.docx---edit");
    EXPECT_TRUE(uikit::UnnamedControls(w.get()).isEmpty()) << uikit::UnnamedControls(w.get()).join(", ").toStdString();
    EXPECT_EQ(w->StatusText().toStdString(), w->EditTexts().StatusEditing);
    std::string copy = w->Session().FEditFileName;
    // The copy is named after the file in the temporary folder. 12 is the length of
    // "report.docx_": 6 + 5 + 1.
    EXPECT_EQ(copy.substr(0, GetTempFolder().size() + 12), GetTempFolder() + "report.docx_");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), copy);
    std::string error;
    // The text goes in at the start of the document, which is why the stored body reads "Revised.
    // Quarterly report".
    ASSERT_TRUE(w->Bridge()->Insert("Revised. ", error)) << error;

    auto saving = std::chrono::steady_clock::now();
    w->spbSaveClick();
    ASSERT_TRUE(Settle(*w));
    auto saved = std::chrono::steady_clock::now();
    ASSERT_EQ(S.Log.size(), 1u) << S.Log.back().Text;
    EXPECT_EQ(S.Log[0].Text, "Modified successfully!");
    EXPECT_NE(test::DocxBody(W.Content(key)).find("Revised. Quarterly report"), std::string::npos);
    EXPECT_FALSE(w->isVisible());
    // A successful save and upload releases the bridge, so Bridge() is null afterwards.
    EXPECT_EQ(w->Bridge(), nullptr);
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");
    using ms = std::chrono::milliseconds;
    std::printf("[ figures  ] open in LibreOffice %lld ms, save and upload %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<ms>(opened - started).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(saved - saving).count()));
}

TEST_F(OfficeEditWindow, ClosedInLibreOfficeThenCancelledReleasesTheLockAndTheCopy) {
    int64_t key = W.Upload("Standards", "memo.docx", DocxBytes("Memo"));
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    auto w = OpenDocx(key, "memo.docx");
    ASSERT_TRUE(w->DocumentOpen());
    // The window learns of the close asynchronously, so the wait below processes events on each
    // poll.
    ASSERT_TRUE(w->RunOfficeCommand(".uno:CloseDoc"));  // as the user closes it in LibreOffice
    EXPECT_TRUE(test::WaitFor([&] {
        QApplication::processEvents();
        return !w->DocumentOpen();
    }));
    EXPECT_EQ(w->StatusText().toStdString(), w->EditTexts().StatusClosedInOffice);
    // With no document open, Print is disabled.
    EXPECT_FALSE(w->spbPrint->isEnabled());

    // Closing the window asks; No keeps it; Yes closes it once the lock has been released.
    S.YesNoAnswers = {false, true};
    w->close();
    EXPECT_TRUE(w->isVisible());
    w->close();
    ASSERT_TRUE(Settle(*w));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(S.Texts("yesno"), (std::vector<std::string>{"Confirm cancel editing?", "Confirm cancel editing?"}));
    EXPECT_EQ(W.Lock(W.Alice, key), 1);
    // Unlike a text cancel, this close removes the working copy and clears its record.
    EXPECT_FALSE(Exists(w->Session().FEditFileName));
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");
}

// The Office editor drives its bridge off the window's thread. A stand-in bridge (no LibreOffice)
// that answers late: the window shows its status while LibreOffice starts, the tool bar waits, and
// the answer opens the document; cancelling closes it and releases the lock before the window goes.
// One that never answers: closing the window gives the start up at once and goes on with the close;
// a window destroyed meanwhile goes at once.
TEST_F(EditWindows, OfficeEditorWaitsForItsBridgeOffTheWindowThread) {
    test::TempDir dir("zt-bridge");
    auto bridge = [&](const std::string& name, int delaySeconds) {
        // The script sleeps delaySeconds, then prints READY. After that it answers OK to each line
        // it reads, and stops after a line starting with QUIT.
        std::ofstream(dir.file(name)) << "import sys, time\n"
                                      << "time.sleep(" << delaySeconds << ")\n"
                                      << "sys.stdout.write('READY\\n'); sys.stdout.flush()\n"
                                      << "for line in sys.stdin:\n"
                                      << "    sys.stdout.write('OK\\n'); sys.stdout.flush()\n"
                                      << "    if line.startswith('QUIT'): break\n";
        return dir.file(name);
    };
    auto open = [&](const std::string& script, int64_t key) {
        EXPECT_EQ(W.Lock(W.Demo(), key), 1);
        TEditContext ctx = Context(HSL_ENG, "plan.docx");
        ctx.Bridge.Python = "/usr/bin/python3";
        // /bin/true starts and exits at once. The script alone decides when the bridge is ready.
        ctx.Bridge.Soffice = "/bin/true";
        ctx.Bridge.Script = script;
        ctx.Bridge.ProfileDir = dir.file("profile");
        ctx.Bridge.StartTimeoutMs = 60000;
        auto w = OpenOfficeEditWindow(ctx, key, "plan.docx", "docx");
        std::unique_ptr<TOfficeFileEditFrm> office(static_cast<TOfficeFileEditFrm*>(w.release()));
        // Opening() turns false once the download has ended and LibreOffice's start is under way.
        EXPECT_TRUE(SettleWhile([&] { return !office->Opening(); }));  // downloaded, LibreOffice starting
        return office;
    };

    int64_t key = W.Upload("Standards", "plan.docx", "a plan");
    auto w = open(bridge("late.py", 2), key);
    // Within the script's 2 s delay the window shows the opening status and keeps its tool bar
    // disabled.
    EXPECT_EQ(w->StatusText().toStdString(), w->EditTexts().StatusOpening);
    EXPECT_FALSE(w->plToolbar->isEnabled());
    EXPECT_FALSE(w->DocumentOpen());
    ASSERT_TRUE(Settle(*w));
    EXPECT_TRUE(w->DocumentOpen());
    EXPECT_EQ(w->StatusText().toStdString(), w->EditTexts().StatusEditing);
    EXPECT_TRUE(w->plToolbar->isEnabled());
    const std::string copy = w->Session().FEditFileName;
    S.YesNoAnswers = {true};
    // Yes closes the document and releases the lock as a job. The window hides only after that job
    // ends.
    w->spbCancelClick();
    EXPECT_TRUE(w->TransferRunning());
    ASSERT_TRUE(Settle(*w));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(W.Lock(W.Alice, key), 1);
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(S.Texts("error").empty());

    // The script waits 600 s before it answers, far past StartTimeoutMs (60000).
    const std::string silent = bridge("silent.py", 600);
    key = W.Upload("Standards", "plan2.docx", "a plan");
    w = open(silent, key);
    QElapsedTimer clock;
    clock.start();
    S.YesNoAnswers = {true};
    w->close();
    ASSERT_TRUE(Settle(*w));
    EXPECT_LT(clock.elapsed(), 20000);  // not the start's time limit
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(W.Lock(W.Alice, key), 1);
    EXPECT_TRUE(S.Texts("error").empty());

    // Destroying the window during the start must not block. WaitForOfficeBridges then lets the
    // bridge threads end before dir is removed.
    w = open(silent, W.Upload("Standards", "plan3.docx", "a plan"));
    clock.restart();
    w.reset();
    EXPECT_LT(clock.elapsed(), 20000);
    WaitForOfficeBridges();
}

// ---- the edit monitor's windows ----

class SilentProbe : public TInUseProbe {
public:
    // The probe never reports a program using the file. That is what makes the monitor offer
    // Upload now and Release.
    TInUseSign InUse(const std::string&, const std::string&) override { return TInUseSign::None; }
};

TEST_F(EditWindows, MonitorOffersUploadAndReleaseForAFileNoProgramWasSeenUsing) {
    int64_t key = W.Upload("Standards", "seen-by-nobody.txt", "original\n");
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    THintFrm2 hint(HSL_ENG);
    SilentProbe probe;
    std::vector<std::string> opened;
    TEditMonitorSetup setup;
    setup.Server = [this] {
        TPreviewServer s = W.Preview();
        s.Language = HSL_ENG;
        return s;
    };
    setup.WorkRoot = [this] { return W.Sandbox().Home().home() + "/work/"; };
    // Records the path instead of launching a program, so the test can edit the opened copy
    // itself.
    setup.Opener = [&](const std::string& path, std::string&) {
        opened.push_back(path);
        return true;
    };
    setup.Time = &S;
    setup.Probe = &probe;
    S.NowValue = 45000.0;
    TShowEditInfoFrm monitor(HSL_ENG, S, &hint, setup);
    bool mainClosed = false;
    monitor.FCloseMainWindow = [&] { mainClosed = true; };
    // A zero delay hides the monitor as soon as the upload succeeds, which the wait at the end
    // relies on.
    monitor.SuccessHideMs = 0;
    // With the main window marked as not visible, the monitor calls FCloseMainWindow when it is
    // done.
    monitor.SetMainfrmVisible(false);
    monitor.show();
    // Every request of the monitor is a job: the window's thread only shows what it reports.
    std::set<std::string> ran, onUi;
    std::mutex ranLock;
    const std::thread::id ui = std::this_thread::get_id();
    // Jobs report from worker threads, so the two sets are filled under ranLock.
    TJob::SetWorkWatcher([&, ui](const std::string& name) {
        std::lock_guard<std::mutex> g(ranLock);
        (std::this_thread::get_id() == ui ? onUi : ran).insert(name);
    });
    // The request names the file's key and name between tags.
    monitor.EditFile("[Key]" + std::to_string(key) + "[/Key][FileName]seen-by-nobody.txt[/FileName]");
    EXPECT_TRUE(monitor.Busy());
    ASSERT_TRUE(SettleMonitor(monitor));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(monitor.lbFileName->text(), "Current file : seen-by-nobody.txt");
    EXPECT_EQ(monitor.FList->topLevelItemCount(), 1);
    EXPECT_EQ(monitor.FList->topLevelItem(0)->text(1), "Editing");
    // While the file counts as being edited, no Upload now button exists.
    EXPECT_EQ(uikit::FindByName(&monitor, "Upload now"), nullptr);

    // Moves the scripted clock forward by 6.0/86400, six seconds on a clock counted in days,
    // before the next check.
    S.NowValue += 6.0 / 86400;
    monitor.CheckNow();  // what the timer does
    ASSERT_TRUE(SettleMonitor(monitor));
    EXPECT_EQ(monitor.FList->topLevelItem(0)->text(1), "No program seen");
    auto* upload = uikit::FindByName<QPushButton>(&monitor, "Upload now");
    auto* release = uikit::FindByName<QPushButton>(&monitor, "Release");
    ASSERT_TRUE(upload && release);
    EXPECT_TRUE(uikit::UnnamedControls(&monitor).isEmpty())
        << uikit::UnnamedControls(&monitor).join(", ").toStdString();

    // Changed: releasing asks first, and No keeps the file.
    test::WriteWholeFile(opened[0], "original, edited\n");
    release->click();
    ASSERT_TRUE(SettleMonitor(monitor));
    EXPECT_EQ(S.Texts("yesno").back(),
              "The file has changed. Releasing it drops the changes without uploading them. Release it?");
    EXPECT_EQ(monitor.FList->topLevelItemCount(), 1);
    // The refused release leaves the server lock held.
    EXPECT_EQ(W.Lock(W.Alice, key), RC_Locked);

    // Uploads the edited copy, which ends the monitoring of this file and empties the list.
    uikit::FindByName<QPushButton>(&monitor, "Upload now")->click();
    ASSERT_TRUE(SettleMonitor(monitor));
    TJob::SetWorkWatcher(nullptr);
    EXPECT_TRUE(onUi.empty());
    for (const char* op : {"edit monitor request", "edit monitor round", "edit monitor release", "edit monitor upload"})
        EXPECT_TRUE(ran.count(op)) << op;
    EXPECT_EQ(W.Content(key), "original, edited\n");
    EXPECT_EQ(monitor.FList->topLevelItemCount(), 0);
    EXPECT_EQ(hint.Text(), " Successfully modified the file ");
    EXPECT_FALSE(hint.IsError());
    EXPECT_TRUE(hint.isVisible());
    EXPECT_TRUE(test::WaitFor([&] {
        QApplication::processEvents();
        return !monitor.isVisible();
    }));
    EXPECT_TRUE(mainClosed);  // the main window was hidden at the request
    EXPECT_TRUE(monitor.Memo1->toPlainText().contains("Successfully modified the file"));
}

TEST(EditGuide, TickedBoxTurnsTheGuideOff) {
    test::TestApp();
    test::TempHome home;
    // The guide starts enabled. The Chinese pass leaves the box unticked, so the setting stays on
    // until the English pass ticks it.
    ClientConfig().SetDisplayEditGuide(true);
    for (THS_Language lang : {HSL_CN, HSL_ENG}) {
        auto* guide = new TEditorGuideFrm(lang);
        QPointer<TEditorGuideFrm> alive(guide);
        guide->show();
        EXPECT_TRUE(uikit::UnnamedControls(guide).isEmpty());
        EXPECT_EQ(guide->windowTitle().toStdString(), lang == HSL_CN ? "编辑提示" : "Tips");
        EXPECT_EQ(guide->btnClose->text(), lang == HSL_CN ? "关闭" : "Close");
        if (lang == HSL_ENG) guide->cbNoMore->setChecked(true);
        guide->btnClose->click();
        // Runs the pending deleteLater calls, so the QPointer can show whether closing freed the
        // window.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());  // closing frees it
        EXPECT_EQ(ClientConfig().DisplayEditGuide(), lang == HSL_CN);
    }
}

}  // namespace
}  // namespace zt
