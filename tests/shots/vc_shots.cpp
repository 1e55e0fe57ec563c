// Version control, latest versions, batch download and the mail test, filled against the demo
// server as a signed-in user sees them.
#include <QDir>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QAbstractButton>
#include "common/clientconfig.h"
#include "latest/ui/get_new_ver_frm.h"
#include "mail/ui/smtp_test_frm.h"
#include "scripted_services.h"
#include "shots.h"
#include "signin/signin_backend.h"
#include "uikit/ui/uikit.h"
#include "vc/robot_vc_server.h"
#include "vc/ui/batch_download_frm.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/show_diff_frm.h"
#include "vc/ui/vc_progress_frm.h"
#include "vc/ui/version_control_frm.h"

namespace {

using zt::shots::TShotContext;

// One ScriptedServices instance is shared by all scenes in both languages. A change to it, such as
// the Folders that vc_diff sets, stays in place for every scene built after it.
zt::test::ScriptedServices& Services() {
    static zt::test::ScriptedServices s;
    return s;
}

// Settings in the scene's language, signed in as demo when a server runs.
bool SignedIn(TShotContext& c) {
    auto& cfg = zt::ClientConfig();
    cfg.SetSysLanguage(c.Lang);
    // The language is set before the host check, so scenes that go on without a server
    // (vc_work_path, vc_mail_smtp_test) still show in the scene's language.
    if (c.Host.empty()) return false;
    cfg.SetServerHost(c.Host);
    cfg.SetServerPort(c.Port);
    // A plain connection, matching the false passed to RequestSignIn and StoreSignIn.
    cfg.SetIsSSL(false);
    zt::TRobotSignInBackend backend(c.Lang);
    const zt::TSignInReply r = backend.RequestSignIn(c.Host, c.Port, false, "demo", "demo");
    if (!r.Ok) return false;
    backend.StoreSignIn(c.Host, c.Port, false, r.UserId, r.Identity, r.UserName, "demo");
    cfg.SetSysLanguage(c.Lang);
    return true;
}

// One monitor per language, created on first use and never deleted. Forms in the same language
// share it across scenes. It is not a scene's returned widget, so main's delete never reaches it.
zt::THintFrmXe& Monitor(TShotContext& c) {
    static zt::THintFrmXe* cn = nullptr;
    static zt::THintFrmXe* en = nullptr;
    zt::THintFrmXe*& m = c.Lang == zt::HSL_CN ? cn : en;
    if (!m) m = new zt::THintFrmXe(c.Lang);
    return *m;
}

// Each name gets its own folder under the temp folder, created with its parents. The trailing
// slash lets callers append file names directly.
std::string Scratch(const std::string& name) {
    const std::string dir = QDir::tempPath().toStdString() + "/zt-vc-shots/" + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

// Builds its own monitor rather than using Monitor(c), because main deletes the returned widget
// and that would leave the static pointer dangling. The last entry puts its message in the first
// argument with an empty second one.
ZT_SHOT("vc_monitor", [](TShotContext& c) -> QWidget* {
    auto* m = new zt::THintFrmXe(c.Lang);
    const bool cn = c.Lang == zt::HSL_CN;
    m->AddLog("/home/demo/ZT/work/My Documents/notes.txt", cn ? "已成功签出" : "Successfully checked out");
    m->AddLog("/home/demo/ZT/work/My Documents/budget.csv", cn ? "已成功签入" : "Successfully checked in");
    m->AddLog("design.txt", cn ? "文件已被其他用户签出" : "The file is checked out by another user");
    m->AddLog(cn ? "处理完成" : "Process completed", "");
    return m;
});

ZT_SHOT("vc_checkout", [](TShotContext& c) -> QWidget* {
    // Without a server the scene returns nullptr, and main reports it as skipped.
    if (!SignedIn(c)) return nullptr;
    auto* f = new zt::TVersionControlFrm(c.Lang, Services().Bundle(), Monitor(c).Reporter());
    f->Init({"1001"}, {"notes.txt"}, zt::ClientConfig().GetConfigPath());
    return f;
});

ZT_SHOT("vc_set_checkout_path", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    auto* f = new zt::TSetCheckOutPathFrm(c.Lang, Services().Bundle());
    f->Init(zt::ClientConfig().WorkRoot(), zt::ClientConfig().GetConfigPath(), 104);
    // Waits until the form stops asking for a path, so the grab shows the state after that step.
    zt::shots::RunUntil([f] { return !f->AskingPath(); });
    return f;
});

ZT_SHOT("vc_work_path", [](TShotContext& c) -> QWidget* {
    // The sign-in result is ignored: this form is built whether or not a server answered.
    SignedIn(c);
    return new zt::TWorkPathFrm(c.Lang, Services().Bundle());
});

ZT_SHOT("vc_progress", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    // The servers stay alive in a static vector for the rest of the run. The form gets a reference
    // to one, and its job keeps running until cancelled, so deleting the server with the scene
    // would leave that reference behind.
    static std::vector<std::unique_ptr<zt::TBreakableVcServer>> keep;
    keep.push_back(std::make_unique<zt::TBreakableVcServer>(zt::VcClientSettings(), c.Lang));
    auto* p = new zt::TVcProgressFrm(*keep.back(), c.Lang, c.Lang == zt::HSL_CN ? "签出" : "Check out");
    // A run with one file 20 of 50 MB through, holding there until the window goes.
    p->Run(
        "check-out",
        [](zt::TJobControl& job) {
            // 50 << 20 is 52,428,800 bytes (50 MB) and 20 << 20 is 20,971,520 bytes, so the bar
            // stands at 40 %.
            job.StartFile("/home/demo/ZT/work/My Documents/large.bin", 50 << 20);
            job.FileBytes(20 << 20, 50 << 20);
            while (!job.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        },
        nullptr);
    return p;
});

ZT_SHOT("vc_diff_path", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    auto* f = new zt::TShowDiffFrm(c.Lang, Services().Bundle());
    f->Init(2, zt::ClientConfig().GetConfigPath(), 101);
    // Waits until the form's work is done, so the grab shows a finished state rather than a
    // running one.
    zt::shots::RunUntil([f] { return !f->Running(); });
    return f;
});

ZT_SHOT("vc_diff", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    // Separate folders per language keep the two runs from sharing files. One file differs, one
    // exists only locally, and an empty Drafts folder is added. Folders then points the shared
    // services at this folder.
    const std::string local = Scratch(c.Lang == zt::HSL_CN ? "diff-cn" : "diff-en");
    std::ofstream(local + "notes.txt") << "changed here";
    std::ofstream(local + "mine.txt") << "only here";
    std::filesystem::create_directories(local + "Drafts");
    Services().Folders = {local};
    auto* f = new zt::TShowDiffFrm(c.Lang, Services().Bundle());
    f->Init(2, zt::ClientConfig().GetConfigPath(), 101);
    zt::shots::RunUntil([f] { return !f->Running(); });
    // The button is found by its visible text in the scene's language and clicked. The comparison
    // is then shown and awaited before a report line is added.
    zt::uikit::FindByName<QAbstractButton>(f, c.Lang == zt::HSL_CN ? "选择" : "Select")->click();
    f->ShowComparison();
    zt::shots::RunUntil([f] { return !f->Running(); });
    f->Model().Report("budget.csv", c.Lang == zt::HSL_CN ? "已成功签出" : "Successfully checked out");
    return f;
});

ZT_SHOT("vc_latest_get_new_ver", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    auto* f = new zt::TGetNewVerFrm(c.Lang, Services().Bundle(), Monitor(c));
    f->Init(2, 101, zt::ClientConfig().GetConfigPath());
    // Waits until the path question is over, as in vc_set_checkout_path.
    zt::shots::RunUntil([f] { return !f->AskingPath(); });
    return f;
});

// Needs no sign-in. The long path shows how the question lays out a long file name.
ZT_SHOT("vc_latest_replace_question", [](TShotContext& c) -> QWidget* {
    auto* f = new zt::TGetNewVerHintFrm(c.Lang);
    f->SetFileName("/home/demo/ZT/work/Demo User/My Documents/a rather long folder name/budget.csv");
    return f;
});

ZT_SHOT("vc_batch_download", [](TShotContext& c) -> QWidget* {
    if (!SignedIn(c)) return nullptr;
    auto* f = new zt::TBatchDownloadFrm(c.Lang, Services().Bundle(), Monitor(c));
    // The ids and paths pair up by position: 1001 is notes.txt, 1002 budget.csv and 1003
    // draft.txt.
    f->Init({"1001", "1002", "1003"}, {"My Documents/notes.txt", "My Documents/budget.csv", "Drafts/draft.txt"});
    return f;
});

ZT_SHOT("vc_mail_smtp_test", [](TShotContext& c) -> QWidget* {
    SignedIn(c);
    auto* f = new zt::TSmtpTestFrm(c.Lang, Services().Bundle());
    // The parameters come as bracket tags: server, port, ssl, sender address joined by & to a
    // display name, and password.
    f->ParamInti(
        "[srv]smtp.demo.example[/srv][port]587[/port][ssl]2[/ssl][add]admin@demo.example&Document Server[/add][pass]secret[/pass]");
    // The log is filled directly with a sample text, so the grab shows a connection in progress
    // without contacting any mail server.
    f->meLog->setPlainText(
        c.Lang == zt::HSL_CN
            ? "参数初始化    Host=smtp.demo.example Port=587 Account=admin@demo.example    开始连接SMTP服务器, 请等候...    "
            : "Parameter initialization    Host=smtp.demo.example Port=587 Account=admin@demo.example    Connecting SMTP server...    ");
    return f;
});
