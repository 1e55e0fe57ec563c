// The version-control, latest-version, batch-download and mail-test windows, driven through the
// web-command executor against ztserver --demo (and a real SMTP server for the mail test).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../../bench/latency_proxy.h"
#include "app/ui/web_actions.h"
#include "app/ui/web_consent_frm.h"
#include "app/web_module.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/inifile.h"
#include "common/tagtext.h"
#include "common/vocabulary.h"
#include "job_watch.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mail/ui/smtp_test_frm.h"
#include "mainwin_support.h"
#include "platform/open_guard.h"
#include "protocol/tls_trust.h"
#include "scripted_services.h"
#include "signin/ui/server_trust_frm.h"
#include "smtp_peer.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/batch_download_frm.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/show_diff_frm.h"
#include "vc/ui/vc_progress_frm.h"
#include "vc/ui/vc_web.h"
#include "vc/ui/version_control_frm.h"
#include "vc/vc_paths.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace fs = std::filesystem;

namespace zt {
namespace {

QApplication& App() { return test::TestApp(); }

std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& p, const std::string& data) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Runs fn on the next modal dialog once it is up (the code under test is inside exec()).
void WhenModal(std::function<void(QWidget*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            fn(w);
        }
    });
    timer->start();
}

// A person clicks a button once it is enabled (the check-out dialog's OK waits for its folder proposal).
void Click(QWidget* root, const QString& name) {
    auto* b = uikit::FindByName<QAbstractButton>(root, name);
    ASSERT_NE(b, nullptr) << name.toStdString();
    ASSERT_TRUE(test::RunUntil([b] { return b->isEnabled(); })) << name.toStdString() << " stays disabled";
    b->click();
}

// The check-out dialog's OK, once its folder proposal (a job) has ended.
void ConfirmCheckOut(QWidget* w) {
    if (auto* frm = qobject_cast<TVersionControlFrm*>(w)) {
        ASSERT_TRUE(test::RunUntil([frm] { return !frm->Running(); }));
    }
    Click(w, "Confirm");
}

// The executor's actions with scripted services and the test's monitor.
class TestActions : public TQtWebActions {
public:
    TestActions(test::ScriptedServices& svc, THintFrmXe& monitor) : FSvc(svc), FMonitor(monitor) {}
    void SetCheckOutFolder(const std::string& workRoot, const std::string& clientPath, int32_t folderId) override {
        vcui::SetCheckOutFolder(nullptr, FSvc.Bundle(), workRoot, clientPath, folderId);
    }
    void GetLatestVersions(int32_t ownerId, const std::string& clientPath, int32_t folderId) override {
        Latest = latestui::GetLatestVersions(nullptr, FSvc.Bundle(), FMonitor, ownerId, clientPath, folderId);
    }
    void CheckOut(const std::vector<std::string>& k, const std::vector<std::string>& n, const std::string& p) override {
        vcui::CheckOut(nullptr, FSvc.Bundle(), FMonitor, k, n, p);
    }
    void CancelCheckOut(const std::vector<std::string>& k, const std::vector<std::string>& n,
                        const std::string& p) override {
        vcui::CancelCheckOut(nullptr, FSvc.Bundle(), FMonitor, k, n, p);
    }
    void CheckIn(const std::vector<std::string>& k, const std::vector<std::string>& n, const std::string& p) override {
        vcui::CheckIn(nullptr, FSvc.Bundle(), FMonitor, k, n, p);
    }
    bool TestMail(const std::string& params) override { return mailui::TestMail(nullptr, FSvc.Bundle(), params); }
    void BatchDownload(const std::vector<std::string>& k, const std::vector<std::string>& n) override {
        vcui::BatchDownload(nullptr, FSvc.Bundle(), FMonitor, k, n);
    }
    QPointer<TGetNewVerFrm> Latest;

private:
    test::ScriptedServices& FSvc;
    THintFrmXe& FMonitor;
};

class VcWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::ZtServerProcess(true);
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        App();
        client_ = std::make_unique<test::ZtClientSandbox>(*server_);
        ASSERT_TRUE(client_->SignIn("demo", "demo"));
        root_ = client_->Home().dataHome() + "/t/";
        fs::create_directories(root_);
        monitor_ = std::make_unique<THintFrmXe>(HSL_ENG, &svc_);
        actions_ = std::make_unique<TestActions>(svc_, *monitor_);
        TWebModuleSettings s;
        s.Language = 1;
        s.ClientPath = client_->ConfigPath();
        s.WorkRoot = [] { return ClientConfig().WorkRoot(); };
        module_ = std::make_unique<TWebModule>(*actions_, svc_, s, queue_, root_ + "WebCmd.txt", nullptr);
    }
    void TearDown() override {
        module_.reset();
        actions_.reset();
        monitor_.reset();
        client_.reset();
    }

    void Run(int code, const std::string& cmd) { module_->Execute(TWebCmd{static_cast<uint16_t>(code), cmd}); }
    // The web commands return at once; their jobs end with their windows.
    template <class W>
    static bool NoneLeft() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<W*>(w)) return false;
        return true;
    }
    static void Settle() {
        ASSERT_TRUE(test::RunUntil([] {
            return NoneLeft<TVersionControlFrm>() && NoneLeft<TBatchDownloadFrm>() && NoneLeft<TGetNewVerFrm>();
        }));
    }
    static std::string Files(const std::string& keys, const std::string& names) {
        return "[fileKeys]" + keys + "[/fileKeys][fileName]" + names + "[/fileName]";
    }
    const THintRow& LastRow() { return monitor_->Model().Rows().back(); }
    std::string Record(int64_t key) {
        return TIniFile(client_->ConfigPath() + "checkout_record.ini").ReadString(std::to_string(key), "CheckoutPath");
    }
    // The key of a document of a folder (command 40).
    int64_t KeyOf(int32_t owner, int64_t folder, const std::string& name) {
        TRobotVcServer s(VcClientSettings());
        for (const auto& line : SplitLines(s.GetFolderFiles(owner, folder))) {
            const auto f = SplitFields(line);
            if (f.size() > 2 && f[2] == name) return std::stoll(f[0]);
        }
        return 0;
    }
    static std::vector<std::string> SplitLines(const std::string& t) {
        std::vector<std::string> out;
        std::string cur;
        for (char c : t) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else if (c != '\r') {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }
    static std::vector<std::string> SplitFields(const std::string& line) {
        std::vector<std::string> f(1);
        for (char c : line) {
            if (c == '*') f.emplace_back();
            else f.back() += c;
        }
        return f;
    }
    // Command 76 in a session of another demo user (password = name).
    static int LockAs(const std::string& user, int64_t key) {
        test::WireTarget t;
        t.host = server_->Host();
        t.port = server_->Port();
        const auto r = test::WireText(t, CMD_Login, "[Name]" + user + "[/Name][PassWord]" + user + "[/PassWord]");
        if (r.type != 'V') return -1;
        TRobotClientSettings cs;
        cs.ServerHost = server_->Host();
        cs.ServerPort = server_->Port();
        cs.EncryptUserID = GetTagValue(r.text, "UserId");
        cs.Language = 1;
        TRobotVcServer s(cs);
        return s.LockFile(key);
    }

    static test::ZtServerProcess* server_;
    std::unique_ptr<test::ZtClientSandbox> client_;
    std::string root_;
    test::ScriptedServices svc_;
    std::unique_ptr<THintFrmXe> monitor_;
    std::unique_ptr<TestActions> actions_;
    TWebCommand queue_;
    std::unique_ptr<TWebModule> module_;
    test::JobWatch jobs_;
};
test::ZtServerProcess* VcWindows::server_ = nullptr;

constexpr int32_t kDemo = 2;
constexpr int64_t kMyDocuments = 101;
constexpr int64_t kProjects = 103;

TEST_F(VcWindows, CheckOutCancelAndCheckInThroughTheWebCodes) {
    const int64_t notes = KeyOf(kDemo, kMyDocuments, "notes.txt");
    const int64_t budget = KeyOf(kDemo, kMyDocuments, "budget.csv");
    ASSERT_GT(notes, 0);
    const std::string folder = root_ + "co/";
    ClientConfig().SetLastCheckoutPath(folder);
    ClientConfig().Save();

    // 18: the dialog proposes the last check-out folder; OK checks out into it.
    std::string proposed;
    WhenModal([&](QWidget* w) {
        auto* frm = qobject_cast<TVersionControlFrm*>(w);
        ASSERT_NE(frm, nullptr);
        // The server is asked for the file's folder as a job (named below): OK waits for it.
        ASSERT_TRUE(test::RunUntil([frm] { return !frm->Running(); }));
        proposed = uikit::S(frm->FolderEdit()->text());
        EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty()) << uikit::UnnamedControls(frm).join(", ").toStdString();
        Click(frm, "Confirm");
    });
    Run(18, Files(std::to_string(notes), "notes.txt"));
    Settle();
    EXPECT_EQ(proposed, folder);
    const std::string local = folder + "notes.txt";
    EXPECT_NE(ReadFile(local).find("Demo notes"), std::string::npos);
    EXPECT_EQ(Record(notes), local);
    EXPECT_EQ(svc_.Opened, std::vector<std::string>{local});  // "open the file" is checked
    EXPECT_EQ(LastRow().FileName, local);
    EXPECT_EQ(LastRow().HintInfo, "Successfully checked out");
    EXPECT_TRUE(monitor_->isVisible());
    EXPECT_EQ(monitor_->List()->topLevelItemCount(), 1);

    // 20 after a local edit asks first, listing the local file; No leaves server and disk as they are.
    WriteFile(local, "edited locally\r\n");
    std::vector<std::string> listed;
    WhenModal([&](QWidget* w) {
        auto* frm = qobject_cast<TWebConsentFrm*>(w);
        ASSERT_NE(frm, nullptr);
        EXPECT_FALSE(w->windowTitle().isEmpty());
        EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty()) << uikit::UnnamedControls(frm).join(", ").toStdString();
        for (int i = 0; i < frm->List()->count(); ++i) listed.push_back(uikit::S(frm->List()->item(i)->text()));
        Click(frm, "No");
    });
    Run(20, Files(std::to_string(notes), "notes.txt"));
    EXPECT_EQ(listed, std::vector<std::string>{"notes.txt  ←  " + local});
    EXPECT_EQ(Record(notes), local);
    EXPECT_EQ(LockAs("admin", notes), 14);  // still checked out by demo: nothing was checked in

    // Yes: checked in, record cleared, the server has the new content.
    WhenModal([&](QWidget* w) { Click(w, "Yes"); });
    Run(20, Files(std::to_string(notes), "notes.txt"));
    Settle();
    EXPECT_EQ(LastRow().HintInfo, "Successfully checked in");
    EXPECT_EQ(Record(notes), "");
    {
        TRobotVcServer s(VcClientSettings());
        ASSERT_EQ(s.DownloadFile(root_ + "check/notes.txt", "[IsReplace]True[/IsReplace]", notes), 10);
        EXPECT_EQ(ReadFile(root_ + "check/notes.txt"), "edited locally\r\n");
    }

    // 18 then 19: the lock goes, the local file stays.
    WhenModal([&](QWidget* w) { ConfirmCheckOut(w); });
    Run(18, Files(std::to_string(budget), "budget.csv"));
    Settle();
    ASSERT_EQ(Record(budget), folder + "budget.csv");
    EXPECT_EQ(LockAs("admin", budget), 14);  // demo holds it
    WhenModal([&](QWidget* w) { Click(w, "Yes"); });
    Run(19, Files(std::to_string(budget), "budget.csv"));
    Settle();
    EXPECT_EQ(LastRow().HintInfo, "Checkout cancelled");
    EXPECT_EQ(Record(budget), "");
    EXPECT_TRUE(fs::exists(folder + "budget.csv"));
    EXPECT_EQ(monitor_->List()->topLevelItemCount(), 4);
    // Every one of them was a job, none ran on this (the interface) thread.
    EXPECT_EQ(jobs_.Names(), (std::vector<std::string>{"check-out folder", "check-out", "check-in", "check-out folder",
                                                       "check-out", "cancel check-out"}));
    EXPECT_TRUE(jobs_.OnUiThread().empty());
}

TEST_F(VcWindows, DocumentLockedByAnotherUserLogsItsErrorAndKeepsTheLock) {
    const int64_t design = KeyOf(100001, 104, "design.txt");  // Engineering / Standards, Alice's lock
    ASSERT_GT(design, 0);
    WhenModal([&](QWidget* w) { ConfirmCheckOut(w); });
    Run(18, Files(std::to_string(design), "design.txt"));
    Settle();
    EXPECT_EQ(LastRow().FileName, "design.txt");
    EXPECT_FALSE(LastRow().HintInfo.empty());
    EXPECT_NE(LastRow().HintInfo, "Successfully checked out");
    EXPECT_EQ(Record(design), "");
    EXPECT_EQ(LockAs("demo", design), 14);  // still Alice's
}

TEST_F(VcWindows, CancelDuringALargeCheckOutStopsWithinOneBlockAndReleasesTheLock) {
    constexpr size_t kBigSize = 200u << 20;
    const std::string big = root_ + "big/large.bin";
    // Large enough that the transfer is still running when the window's first (coalesced) progress
    // update arrives, even on a quick machine.
    WriteFile(big, std::string(kBigSize, 'x'));
    int64_t key = 0;
    {
        TRobotVcServer s(VcClientSettings());
        ASSERT_EQ(s.UploadFile(kDemo, kProjects, big, key), 3) << s.GetLastError();
    }
    ASSERT_GT(key, 0);
    const std::string folder = root_ + "co-big/";
    ClientConfig().SetLastCheckoutPath(folder);
    ClientConfig().Save();
    int before = 0, after = 0;
    bool cancelled = false;
    WhenModal([&](QWidget* w) {
        auto* frm = qobject_cast<TVersionControlFrm*>(w);
        ASSERT_NE(frm, nullptr);
        ASSERT_TRUE(test::RunUntil([frm] { return !frm->Running(); }));
        QObject::connect(frm->Progress(), &TVcProgressFrm::Progressed, frm, [&, frm](qint64, qint64) {
            if (cancelled) {
                ++after;
                return;
            }
            if (++before == 1) {
                frm->Progress()->CancelButton()->click();
                cancelled = true;
            }
        });
        Click(frm, "Confirm");
    });
    Run(18, Files(std::to_string(key), "large.bin"));
    Settle();
    EXPECT_TRUE(cancelled);
    EXPECT_LE(after, 1);  // at most the block that was already in flight
    EXPECT_EQ(LastRow().FileName, "large.bin");
    EXPECT_EQ(LastRow().HintInfo, "Cancelled");
    EXPECT_EQ(Record(key), "");
    EXPECT_FALSE(fs::exists(folder + "large.bin") && fs::file_size(folder + "large.bin") == kBigSize);
    EXPECT_EQ(LockAs("admin", key), 1);  // nobody else holds it: the cancelled check-out gave it back
}

// What a hostile page can send, step by step: each step gives the command, the button pressed in the
// dialog it opens ("" for none), what must hold afterwards and what must not have happened. Every
// step also checks that nothing was written outside the folders the user chose and that no file of
// a type the desktop would run was opened.
TEST_F(VcWindows, HostilePageCommandsWaitForTheUserAndStayInsideTheirFolders) {
    const int64_t notes = KeyOf(kDemo, kMyDocuments, "notes.txt");
    const int64_t budget = KeyOf(kDemo, kMyDocuments, "budget.csv");
    ASSERT_GT(notes, 0);
    const std::string co = root_ + "co/", dl = root_ + "dl/", mine = root_ + "mine/";
    ClientConfig().SetLastCheckoutPath(co);
    ClientConfig().SetDownloadRoot(dl);
    ClientConfig().Save();
    fs::create_directories(dl);
    WriteFile(dl + "notes.txt", "the user's own notes");
    WriteFile(mine + "secret.txt", "do not upload");
    const std::string up = "[ownerId]2[/ownerId][folderId]101[/folderId]";
    auto putFilesOnClipboard = [&] {
        auto* mime = new QMimeData;
        mime->setData("x-special/gnome-copied-files", QByteArray::fromStdString("copy\nfile://" + mine + "secret.txt"));
        QGuiApplication::clipboard()->setMimeData(mime);
    };
    struct Step {
        const char* what;
        int code;
        std::string cmd;
        QString button;  // pressed in the modal dialog; "" when none may appear
        std::function<void()> before;
        std::function<void()> check;
    };
    const std::string escape = "../../.config/autostart/x.desktop";
    const Step steps[] = {
        {"18 with a name that climbs into the autostart folder", 18, Files(std::to_string(notes), escape), "Confirm",
         nullptr,
         [&] {
             EXPECT_FALSE(ReadFile(co + "x.desktop").empty());  // the server's notes (an earlier test edits them)
             EXPECT_EQ(Record(notes), co + "x.desktop");
             EXPECT_EQ(svc_.Refused, std::vector<std::string>{co + "x.desktop"});  // a desktop entry is not run
             EXPECT_EQ(LastRow().HintInfo, platform::OpenRefusalText(".desktop", HSL_ENG));
         }},
        {"19 answered No", 19, Files(std::to_string(notes), "notes.txt"), "No", nullptr,
         [&] {
             EXPECT_EQ(LockAs("admin", notes), 14);
             EXPECT_EQ(Record(notes), co + "x.desktop");
         }},
        {"20 answered No", 20, Files(std::to_string(notes), "notes.txt"), "No",
         [&] { WriteFile(co + "x.desktop", "[Desktop Entry]\nExec=evil\n"); },
         [&] {
             EXPECT_EQ(LockAs("admin", notes), 14);
             EXPECT_EQ(Record(notes), co + "x.desktop");
         }},
        {"19 answered Yes", 19, Files(std::to_string(notes), "notes.txt"), "Yes", nullptr,
         [&] { EXPECT_EQ(Record(notes), ""); }},
        {"22 answered No", 22, up, "No", putFilesOnClipboard,
         [&] { EXPECT_EQ(KeyOf(kDemo, kMyDocuments, "secret.txt"), 0); }},
        {"25 with climbing names over a file of the user's", 25,
         "[keys]" + std::to_string(notes) + "|" + std::to_string(budget) +
             "[/keys][names]..%2F../notes.txt|/etc/../../budget.csv[/names]",
         "Download", nullptr,
         [&] {
             EXPECT_NE(ReadFile(dl + "notes.txt"), "the user's own notes");
             EXPECT_FALSE(ReadFile(dl + "notes.txt").empty());
             EXPECT_EQ(ReadFile(dl + "notes.txt.bak"), "the user's own notes");
             EXPECT_NE(ReadFile(dl + "budget.csv").find("Hardware"), std::string::npos);
         }},
        {"11 and 12 only put text on the clipboard", 11, "[Key]" + std::to_string(notes) + "[/Key]", "", nullptr,
         [&] { EXPECT_EQ(svc_.Opened, std::vector<std::string>{}); }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.before) st.before();
        bool dialog = false;
        if (!st.button.isEmpty())
            WhenModal([&](QWidget* w) {
                dialog = true;
                EXPECT_TRUE(uikit::UnnamedControls(w).isEmpty()) << uikit::UnnamedControls(w).join(", ").toStdString();
                Click(w, st.button);
            });
        Run(st.code, st.cmd);
        Settle();  // the command's job ends
        EXPECT_EQ(dialog, !st.button.isEmpty());
        st.check();
        // Nothing outside the chosen folders, nothing in the sandbox's autostart folder.
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            const std::string p = it->path().string();
            EXPECT_TRUE(p.rfind(co, 0) == 0 || p.rfind(dl, 0) == 0 || p.rfind(mine, 0) == 0) << p;
        }
        EXPECT_FALSE(fs::exists(client_->Home().configHome() + "/autostart/x.desktop"));
        EXPECT_FALSE(fs::exists(root_ + ".config"));
    }
}

TEST_F(VcWindows, BatchDownloadGetsTheGoodKeysKeepsTheFolderAndShowsTheMonitor) {
    const int64_t notes = KeyOf(kDemo, kMyDocuments, "notes.txt");
    const int64_t budget = KeyOf(kDemo, kMyDocuments, "budget.csv");
    const std::string target = root_ + "dl";
    fs::create_directories(target);
    svc_.Folders = {target};
    WhenModal([&](QWidget* w) {
        auto* frm = qobject_cast<TBatchDownloadFrm*>(w);
        ASSERT_NE(frm, nullptr);
        EXPECT_EQ(uikit::S(frm->OpenCheck()->text()), "Open the path");
        EXPECT_EQ(uikit::S(frm->CountLabel()->text()),
                  "There are 3 files needed to download. 0 of them have been downloaded.");
        EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty()) << uikit::UnnamedControls(frm).join(", ").toStdString();
        Click(frm, "Set download path");
        EXPECT_EQ(uikit::S(frm->FolderEdit()->text()), target);
        Click(frm, "Download");
    });
    Run(25, "[keys]" + std::to_string(notes) + "|999999|" + std::to_string(budget) +
                "[/keys][names]My Documents/notes.txt|gone&nbsp;file.txt|budget.csv[/names]");
    Settle();
    EXPECT_EQ(jobs_.Names(), std::vector<std::string>{"batch download"});
    EXPECT_TRUE(jobs_.OnUiThread().empty());
    EXPECT_FALSE(ReadFile(target + "/notes.txt").empty());
    EXPECT_NE(ReadFile(target + "/budget.csv").find("Hardware"), std::string::npos);
    const auto& rows = monitor_->Model().Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].HintInfo, "Successfully downloaded");
    EXPECT_EQ(rows[1].FileName, target + "/gone file.txt");
    EXPECT_FALSE(rows[1].HintInfo.empty());
    EXPECT_NE(rows[1].HintInfo, "Successfully downloaded");
    EXPECT_TRUE(monitor_->isVisible());
    EXPECT_TRUE(monitor_->windowFlags() & Qt::WindowStaysOnTopHint);
    RecreateClientConfig();  // the chosen folder was saved
    EXPECT_EQ(ClientConfig().DownloadRoot(), target);
}

TEST_F(VcWindows, LatestVersionsOfAFolderAndAllStopsFurtherQuestions) {
    const std::string target = root_ + "latest/";
    auto run = [&](int asks, Prompter::Answer answer) {
        Run(17, "[ownerId]2[/ownerId][folderId]101[/folderId]");
        ASSERT_TRUE(actions_->Latest);
        TGetNewVerFrm* frm = actions_->Latest;
        EXPECT_TRUE(frm->isVisible());  // shown without waiting
        EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty()) << uikit::UnnamedControls(frm).join(", ").toStdString();
        ASSERT_TRUE(test::RunUntil([frm] { return !frm->AskingPath(); }));  // the folder's path, asked as a job
        int asked = 0;
        frm->AskReplace = [&](const std::string&) {
            ++asked;
            return answer;
        };
        frm->FolderEdit()->setText(uikit::Q(target));
        svc_.YesNoAnswers = {true};  // create the folder
        EXPECT_TRUE(frm->Confirm());
        ASSERT_TRUE(test::RunUntil([&] { return !actions_->Latest; }));  // it closes when its job has ended
        EXPECT_EQ(asked, asks);
    };
    run(0, Prompter::Answer::Cancel);
    const auto rows = monitor_->Model().Rows();
    ASSERT_EQ(rows.size(), 3u);  // notes.txt, budget.csv and the end row
    for (int i : {0, 1}) EXPECT_EQ(rows[static_cast<size_t>(i)].HintInfo, "Successfully obtained");
    EXPECT_EQ(rows[2].FileName, "Process completed");
    EXPECT_TRUE(fs::exists(target + "notes.txt"));
    EXPECT_TRUE(fs::exists(target + "budget.csv"));

    // Both local copies an hour newer: "All" at the first question replaces both without a second.
    for (const char* n : {"notes.txt", "budget.csv"}) {
        TDateTime t = 0;
        ASSERT_TRUE(LocalFileModifyTime(target + n, t));
        WriteFile(target + n, "local change");
        SetLocalFileModifyTime(target + n, t + 1.0 / 24);
    }
    run(1, Prompter::Answer::All);
    EXPECT_EQ(jobs_.Names(), (std::vector<std::string>{"latest versions folder", "latest versions",
                                                       "latest versions folder", "latest versions"}));
    EXPECT_TRUE(jobs_.OnUiThread().empty());
    EXPECT_NE(ReadFile(target + "notes.txt"), "local change");
    EXPECT_NE(ReadFile(target + "budget.csv"), "local change");
}

TEST_F(VcWindows, DifferenceViewColoursHidesEqualRowsAndWalksIntoASubFolder) {
    const std::string local = root_ + "diff/";
    const int64_t notes = KeyOf(kDemo, kMyDocuments, "notes.txt");
    {
        TRobotVcServer s(VcClientSettings());
        ASSERT_EQ(s.DownloadFile(local + "notes.txt", "[IsReplace]True[/IsReplace]", notes), 10);  // same time
    }
    WriteFile(local + "mine.txt", "only here");
    fs::create_directories(local + "Drafts");
    svc_.Folders = {local};
    TShowDiffFrm frm(HSL_ENG, svc_.Bundle());
    frm.Init(kDemo, client_->ConfigPath(), kMyDocuments);
    // The server's path of the folder comes in a job: the window waits for nothing.
    EXPECT_TRUE(frm.Running());
    ASSERT_TRUE(test::RunUntil([&] { return !frm.Running(); }));
    Click(&frm, "Select");
    EXPECT_EQ(uikit::S(frm.LocalPathEdit()->text()), local);
    Click(&frm, "Confirm");
    EXPECT_TRUE(frm.Running());  // the lists are read in a job
    ASSERT_TRUE(test::RunUntil([&] { return !frm.Running(); }));
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join(", ").toStdString();

    auto row = [&](QTreeWidget* l, const QString& name) {
        for (int i = 0; i < l->topLevelItemCount(); ++i)
            if (l->topLevelItem(i)->text(0) == name) return i;
        return -1;
    };
    QTreeWidget* S = frm.ServerList();
    QTreeWidget* L = frm.LocalList();
    ASSERT_EQ(S->topLevelItemCount(), L->topLevelItemCount());
    // code -1: a folder on both sides, black and bold whatever its times.
    struct Want {
        const char* name;
        bool server;
        int code;
    };
    for (const Want w : {Want{"Drafts", true, -1}, Want{"notes.txt", true, 0}, Want{"budget.csv", true, 1},
                         Want{"mine.txt", false, 2}}) {
        QTreeWidget* l = w.server ? S : L;
        const int r = row(l, w.name);
        ASSERT_GE(r, 0) << w.name;
        QTreeWidgetItem* it = l->topLevelItem(r);
        if (w.code >= 0) {
            EXPECT_EQ(it->text(w.server ? 4 : 2).toInt(), w.code) << w.name;
        }
        EXPECT_EQ(it->foreground(0).color(), TShowDiffFrm::DrawColor(std::max(0, w.code))) << w.name;
        EXPECT_EQ(it->font(0).bold(), w.code != 0) << w.name;
        // The other list holds the paired row or a filler.
        EXPECT_EQ((w.code == 1 || w.code == 2) ? QString() : it->text(0), (w.server ? L : S)->topLevelItem(r)->text(0))
            << w.name;
    }

    // Only the differing rows: the equal file goes, the lists stay paired.
    frm.ShowDifference();
    EXPECT_EQ(row(S, "notes.txt"), -1);
    EXPECT_GE(row(S, "budget.csv"), 0);
    EXPECT_EQ(S->topLevelItemCount(), L->topLevelItemCount());
    EXPECT_FALSE(frm.ActionShowDifference()->isEnabled());
    frm.ShowAll();
    EXPECT_GE(row(S, "notes.txt"), 0);

    // Into Drafts and back up.
    ASSERT_TRUE(frm.OpenRow(row(S, "Drafts"), false));
    ASSERT_TRUE(test::RunUntil([&] { return !frm.Running(); }));
    EXPECT_EQ(frm.Model().FolderIdList().size(), 2u);
    EXPECT_EQ(S->topLevelItem(0)->text(0), "..");
    EXPECT_EQ(L->topLevelItem(0)->text(0), "..");
    EXPECT_GE(row(S, "draft.txt"), 0);
    ASSERT_TRUE(frm.OpenRow(0, true));
    ASSERT_TRUE(test::RunUntil([&] { return !frm.Running(); }));
    EXPECT_EQ(frm.Model().FolderIdList().size(), 1u);
    EXPECT_GE(row(S, "notes.txt"), 0);

    // Check-out from the view: its dialog proposes the local folder, checks out into the folder
    // picked there, reports into the memo and refreshes the lists; cancel then gives the lock back.
    const std::string picked = root_ + "picked";
    fs::create_directories(picked);
    svc_.Folders = {picked};
    S->setFocus();
    S->topLevelItem(row(S, "budget.csv"))->setSelected(true);
    frm.CheckOut();
    QPointer<TVersionControlFrm> dlg = frm.findChild<TVersionControlFrm*>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(uikit::S(dlg->FolderEdit()->text()), frm.Model().LocalPath());
    Click(dlg, "Select");
    Click(dlg, "Confirm");
    ASSERT_TRUE(test::RunUntil([&] { return !dlg; }));
    // The lists are reloaded in a job once the check-out has ended.
    ASSERT_TRUE(test::RunUntil([&] {
        const int r = row(S, "budget.csv");
        return !frm.Running() && r >= 0 && S->topLevelItem(r)->text(1) == "Demo User";
    }));
    EXPECT_TRUE(fs::exists(picked + "/budget.csv"));
    EXPECT_EQ(Record(KeyOf(kDemo, kMyDocuments, "budget.csv")), picked + "/budget.csv");
    EXPECT_NE(frm.Memo()->toPlainText().indexOf("budget.csv: Successfully checked out"), -1);
    const int b = row(S, "budget.csv");
    ASSERT_GE(b, 0);
    EXPECT_EQ(S->topLevelItem(b)->text(1), "Demo User");  // reloaded: now checked out by demo
    EXPECT_TRUE(monitor_->Model().Rows().empty());        // the monitor is not involved
    S->clearSelection();
    S->topLevelItem(b)->setSelected(true);
    frm.CancelCheckOut();
    ASSERT_TRUE(test::RunUntil([&] { return !frm.Running(); }));
    EXPECT_NE(frm.Memo()->toPlainText().indexOf("budget.csv: Checkout cancelled"), -1);
    EXPECT_EQ(Record(KeyOf(kDemo, kMyDocuments, "budget.csv")), "");
}

TEST_F(VcWindows, WorkingFolderDialogSetsTheRootForFolderZeroAndAMappingOtherwise) {
    const std::string rootDir = root_ + "newroot";
    const std::string mapped = root_ + "mapped";
    fs::create_directories(rootDir);
    fs::create_directories(mapped);
    svc_.Folders = {rootDir, mapped};
    const std::string root0 = ClientConfig().WorkRoot();
    for (int folder : {0, 104}) {
        SCOPED_TRACE(folder);
        std::string shown, target;
        WhenModal([&](QWidget* w) {
            auto* frm = qobject_cast<TSetCheckOutPathFrm*>(w);
            ASSERT_NE(frm, nullptr);
            ASSERT_TRUE(test::RunUntil([frm] { return !frm->AskingPath(); }));  // the folder's path, asked as a job
            shown = uikit::S(frm->FolderEdit()->text());
            target = uikit::S(frm->TargetLabel()->text());
            EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty());
            Click(frm, "Select");
            Click(frm, "Confirm");
        });
        Run(16, "[folderId]" + std::to_string(folder) + "[/folderId]");
        // The dialog names the server folder the page chose.
        EXPECT_EQ(target, folder == 0 ? "All server folders (the work root)" : "Server folder: Engineering/Standards");
        if (folder == 0) {
            EXPECT_EQ(shown, root0);
            RecreateClientConfig();
            EXPECT_EQ(ClientConfig().WorkRoot(), rootDir + "/");
            ASSERT_EQ(svc_.Texts("info").size(), 1u);
            EXPECT_EQ(svc_.Texts("info")[0],
                      "Successfully saved. \r\nThe system should be restarted so the changes can take effct!");
        } else {
            // Proposed: the new work root plus the server path of Engineering / Standards.
            EXPECT_EQ(shown.rfind(rootDir + "/", 0), 0u) << shown;
            EXPECT_EQ(TIniFile(client_->ConfigPath() + "workpath_record.ini").ReadString("104", "WorkPath"),
                      mapped + "/");
        }
    }
}

// The folder windows ask the server for the folder's path as a job. Over a slow link they open at
// once with the folder box, its picker and OK waiting, the answer fills them, and closing one while it
// waits does not wait for the answer. The bounds catch a wait of the link's delay, not a slow machine.
TEST_F(VcWindows, FolderWindowsAskForThePathWithoutHoldingTheWindow) {
    constexpr int kRtt = 2500;  // a request takes at least two round trips: 5 s
    struct Opened {
        QWidget* Frm;
        std::function<bool()> Asking;
        QLineEdit* Box;
    };
    const std::string root = ClientConfig().WorkRoot();
    const std::string config = client_->ConfigPath();
    // Engineering / Standards has a working folder: the box shows it once the server has named the
    // folder's path.
    const std::string mapped = root_ + "standards/";
    TIniFile(config + "workpath_record.ini").WriteString("104", "WorkPath", mapped);
    struct Case {
        const char* name;
        std::function<Opened()> open;
    };
    const Case cases[] = {
        {"latest versions",
         [&] {
             auto* frm = latestui::GetLatestVersions(nullptr, svc_.Bundle(), *monitor_, kDemo, config, 104);
             return Opened{frm, [frm] { return frm->AskingPath(); }, frm->FolderEdit()};
         }},
        {"check-out folder",
         [&] {
             auto* frm = new TSetCheckOutPathFrm(HSL_ENG, svc_.Bundle());
             frm->setAttribute(Qt::WA_DeleteOnClose);
             frm->Init(root, config, 104);
             frm->show();
             return Opened{frm, [frm] { return frm->AskingPath(); }, frm->FolderEdit()};
         }},
    };
    bench::TLatencyProxy far(server_->Port(), kRtt);
    ClientConfig().SetServerPort(far.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        Opened w = c.open();
        EXPECT_LT(clock.elapsed(), kRtt);
        EXPECT_TRUE(w.Asking());
        EXPECT_TRUE(w.Frm->isVisible());
        for (const char* name : {"Select", "Confirm"}) {
            auto* b = uikit::FindByName<QAbstractButton>(w.Frm, name);
            ASSERT_NE(b, nullptr) << name;
            EXPECT_FALSE(b->isEnabled()) << name;
        }
        EXPECT_FALSE(w.Box->isEnabled());
        ASSERT_TRUE(test::RunUntil([&] { return !w.Asking(); }, 60000));
        EXPECT_EQ(uikit::S(w.Box->text()), mapped);
        EXPECT_TRUE(w.Box->isEnabled());
        EXPECT_TRUE(uikit::FindByName<QAbstractButton>(w.Frm, "Confirm")->isEnabled());
        w.Frm->close();

        // Closed while the server is still asked: the window goes at once and nothing follows.
        QPointer<QWidget> again = c.open().Frm;
        clock.restart();
        again->close();
        EXPECT_TRUE(again.isNull() || !again->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LT(clock.elapsed(), kRtt);
        EXPECT_TRUE(again.isNull());
    }
    EXPECT_TRUE(jobs_.OnUiThread().empty());
    EXPECT_TRUE(svc_.Texts("error").empty());
}

TEST_F(VcWindows, MailTestShowsTheSuccessBoxOnlyWhenTheTestPassed) {
    const std::string dir = root_ + "smtp";
    fs::create_directories(dir);
    test::SmtpPeer smtp(dir, {"--user", "me@example.test", "--password", "s3cret"});
    ASSERT_GT(smtp.Port(), 0);
    const std::string params = "[params][srv]127.0.0.1[/srv][port]" + std::to_string(smtp.Port()) +
                               "[/port][add]me@example.test[/add][pass]s3cret[/pass][/params]";
    struct Case {
        const char* password;
        bool passes;
    };
    for (const Case c : {Case{"s3cret", true}, Case{"wrong", false}}) {
        SCOPED_TRACE(c.password);
        svc_.Log.clear();
        std::string log, error;
        WhenModal([&](QWidget* w) {
            auto* frm = qobject_cast<TSmtpTestFrm*>(w);
            ASSERT_NE(frm, nullptr);
            EXPECT_EQ(uikit::S(frm->edtRecipients->text()), "me@example.test");
            // The boxes open at the start of their text, not scrolled to its end.
            EXPECT_EQ(frm->edtRecipients->cursorPosition(), 0);
            EXPECT_FALSE(frm->edtSubject->text().isEmpty());
            EXPECT_EQ(frm->edtSubject->cursorPosition(), 0);
            EXPECT_TRUE(uikit::UnnamedControls(frm).isEmpty()) << uikit::UnnamedControls(frm).join(", ").toStdString();
            frm->edtPassword->setText(uikit::Q(c.password));
            Click(frm, "Send Mail");
            EXPECT_TRUE(frm->Running());  // the window is not blocked by the exchange
            ASSERT_TRUE(test::RunUntil([frm] { return !frm->Running(); }));
            log = uikit::S(frm->meLog->toPlainText());
            error = frm->ErrorInfo();
            frm->close();
        });
        Run(23, params);
        const auto infos = svc_.Texts("info");
        if (c.passes) {
            ASSERT_EQ(infos.size(), 1u) << log;
            EXPECT_EQ(infos[0], "test is passed, please return to save the settings and restart the service!");
            EXPECT_EQ(svc_.Log.back().Caption, "Notice");
            EXPECT_TRUE(smtp.HasMessage(1));
        } else {
            EXPECT_TRUE(infos.empty());
            EXPECT_NE(error.find("535"), std::string::npos) << error;
            EXPECT_NE(log.find(error), std::string::npos);
        }
    }
    EXPECT_EQ(jobs_.Names(), (std::vector<std::string>{"mail test", "mail test"}));
    EXPECT_TRUE(jobs_.OnUiThread().empty());
}

// With the SSL choice and a self-signed mail server, the window asks (on its own thread, while the
// send waits as a job) whether to trust the key it shows; trusted, the key is pinned and the mail sent.
TEST_F(VcWindows, MailTestAsksWhetherToTrustAnUnverifiedMailServer) {
    const std::string dir = root_ + "smtp";
    fs::create_directories(dir);
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=mail -days 2 "
        "-keyout '" +
        dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    test::SmtpPeer smtp(dir, {"--user", "me@example.test", "--password", "s3cret", "--cert", dir + "/cert.pem", "--key",
                              dir + "/key.pem"});
    ASSERT_GT(smtp.Port(), 0);
    const std::string pin = PemCertificatePin(dir + "/cert.pem");
    const std::string params = "[params][srv]127.0.0.1[/srv][port]" + std::to_string(smtp.Port()) +
                               "[/port][ssl]2[/ssl][add]me@example.test[/add][pass]s3cret[/pass][/params]";
    std::string shownKey, error;
    bool wasRunning = false;
    WhenModal([&](QWidget* w) {
        auto* frm = qobject_cast<TSmtpTestFrm*>(w);
        ASSERT_NE(frm, nullptr);
        auto asked = test::OnModal<TServerTrustFrm>([&](TServerTrustFrm* q) {
            shownKey = uikit::S(q->edtFingerprint->text());
            wasRunning = frm->Running();
            q->btTrust->click();
        });
        Click(frm, "Send Mail");
        ASSERT_TRUE(test::RunUntil([frm] { return !frm->Running(); }, 30000));
        EXPECT_TRUE(*asked);
        error = frm->ErrorInfo();
        frm->close();
    });
    Run(23, params);
    EXPECT_EQ(shownKey, pin);
    EXPECT_TRUE(wasRunning);  // the send waited for the answer as a job
    EXPECT_TRUE(smtp.HasMessage(1)) << error;
    EXPECT_EQ(TTrustStore().Pin("127.0.0.1", smtp.Port()), pin);
    EXPECT_EQ(svc_.Texts("info").size(), 1u);
    EXPECT_TRUE(jobs_.OnUiThread().empty());
}

}  // namespace
}  // namespace zt
