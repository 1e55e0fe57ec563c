// ZtClient: the desktop client. A start hands a browser command to the running instance and ends,
// or becomes the running instance with the main window and its tray icon.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "app/entry_host.h"
#include "app/entry_trust.h"
#include "app/program_entry.h"
#include "app/ui/main_frm.h"
#include "app/ui/qt_platform.h"
#include "app/ui/url_trust_dlg.h"
#include "app/ui/web_actions.h"
#include "app/url_job.h"
#include "app/web_command.h"
#include "batch/ui/batch_main_frm.h"
#include "common/clientconfig.h"
#include "common/rights.h"
#include "common/wait_guard.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_mag_page.h"
#include "platform/secret_store.h"
#include "preview/ui/edit_monitor_frm.h"
#include "preview/ui/preview_open.h"
#include "signin/signin_backend.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/server_page.h"
#include "uikit/ui/uikit.h"
#include "vc/ui/version_control_frm.h"

namespace {

const char* kUsage =
    "usage: ztclient [ztclient://LINK | SWITCHES]\n"
    "       ztclient --help | --version\n"
    "The desktop client of the document server. Without an argument it starts the tray icon and the main\n"
    "window, or raises the window of the client that already runs. The server's web pages start it with\n"
    "a ztclient:// link; the switches of a link (and of a command line) are:\n"
    "  -l N               interface language: 1 English, 2 Chinese\n"
    "  -s HOST#PORT#SSL   the server (SSL 1: TLS)\n"
    "  -u TOKEN           the identity a web page hands over\n"
    "  -p PAYLOAD         a command of a web page\n"
    "  -r                 make this program the handler of ztclient:// links for the current user (for\n"
    "                     a program run from its build folder; an installed package's handler is kept)\n"
    "A link that reaches a running client is handed to it; this process then ends.\n";

}  // namespace

int main(int argc, char** argv) {
    // Module start-up: the forbidden-rights list of the server installation (before any right is read).
    zt::LoadForbidPowers();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    // Answered before anything else: no display, settings or running instance needed.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ztclient %s\n", ZT_VERSION_TEXT);
        return 0;
    }

    zt::TSystemEntryHost host;
    zt::TEntryResult entry = zt::ProgramEntry(args, host);
    if (entry.Outcome != zt::TEntryOutcome::BecomeInstance) return 0;
    // A password an earlier version kept in the settings file moves into the desktop keyring.
    zt::platform::MigrateStoredPassword(zt::ClientConfig());

    // Qt sees only the program name: the argument is a URL or a switch of ours, never a Qt option.
    int qtArgc = 1;
    zt::uikit::PrepareServerPageEnvironment();
    QApplication app(qtArgc, argv);
    // From here on this thread runs the windows: no network or process waits on it (wait_guard.h).
    zt::MarkInterfaceThread();
    app.setQuitOnLastWindowClosed(false);
    zt::uikit::InstallLook();
    // The installed desktop entry: the Wayland app id, and how docks and task bars find the icon.
    QGuiApplication::setApplicationName(QStringLiteral("ztclient"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ztclient"));
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("ztclient"), zt::uikit::Icon(QStringLiteral("app"))));
    {
        std::string forbidden;
        for (const auto& p : zt::ForbidPowers()) forbidden += (forbidden.empty() ? "" : ",") + p;
        qCInfo(lcZtApp) << "forbidden rights:" << forbidden.c_str();
    }

    zt::TQtWebActions actions;
    zt::TRobotSignInBackend backend(zt::ClientConfig().SysLanguage());
    zt::TQtServices services;
    zt::TQARNClientFrm frm(actions, backend, services.Bundle());
    actions.SetOwner(&frm);
    // The work area's pages: the batch manager, and the file manager whose batch commands open a
    // task in it.
    auto batchManager = [&frm]() -> zt::TBatchFileDealMainFrm* {
        if (!frm.WorkPage(zt::TWorkPage::BatchManager)) frm.ShowWorkPage(zt::TWorkPage::BatchManager);
        return zt::FindBatchManager(frm.WorkPage(zt::TWorkPage::BatchManager));
    };
    frm.SetPageMaker(zt::TWorkPage::BatchManager, zt::BatchManagerPageMaker());
    frm.SetPageMaker(zt::TWorkPage::FileManager, [&frm, batchManager, make = zt::FileManagerPageMaker()](
                                                     QWidget* parent, const zt::TWindowServices& s) {
        QWidget* page = make(parent, s);
        if (auto* files = zt::FindFileManager(page))
            files->FOnBatchFileDeal = [&frm, batchManager](const zt::TBatchTransport& task) {
                frm.ShowWorkPage(zt::TWorkPage::BatchManager);
                if (auto* b = batchManager()) b->AppendTask(task);
            };
        return page;
    });
    zt::TWorkAreaHooks hooks;
    hooks.StartStoredTasks = [batchManager] {
        auto* b = batchManager();
        if (!b) return false;
        b->StartStoredTasks();
        return b->GetUnOverTaskNum() > 0;
    };
    // The edit monitor and its notice window live as long as the program; the monitor takes the edit
    // hand-offs of codes 15 and 26.
    const zt::THS_Language lang = zt::ClientConfig().SysLanguage();
    zt::THintFrm2 editNotice(lang);
    zt::TShowEditInfoFrm editMonitor(lang, zt::QtPreviewPrompter(), &editNotice);
    editMonitor.FCloseMainWindow = [&frm] { frm.close(); };
    hooks.EditHandOff = [&frm, &editMonitor, lang](bool mainWasVisible) {
        // The file manager, now in front, is loaded again (with the last owner when none is current).
        if (auto* files = zt::FindFileManager(frm.WorkPage(zt::TWorkPage::FileManager))) files->Init();
        editMonitor.SetMainfrmVisible(mainWasVisible);
        editMonitor.show();
        const std::string command = zt::PendingCommands().PendingEditCommand;
        zt::PendingCommands().PendingEditCommand.clear();
        editMonitor.EditFile(command);
        editMonitor.raise();
        if (zt::ClientConfig().DisplayEditGuide()) {
            auto* guide = new zt::TEditorGuideFrm(lang, &frm);
            guide->show();
        }
    };
    hooks.BatchHandOff = [batchManager] {
        if (auto* b = batchManager()) b->AppendTask(zt::PendingCommands().PendingBatchCommand);
    };
    frm.SetWorkAreaHooks(std::move(hooks));
    // The tools menu's working-folder dialog.
    frm.SetWorkFolderDialog([&services](QWidget* owner) {
        zt::TWorkPathFrm dlg(zt::ClientConfig().SysLanguage(), services.Bundle(), owner);
        dlg.exec();
    });
    if (!frm.ListenAsInstance()) {
        // Another start became the instance meanwhile: hand over to it instead (a URL whole).
        if (!entry.Url.empty()) host.WriteUrlHandOff(entry.Url);
        host.WakeRunningInstance();
        return 0;
    }
    // A web page's URL is applied only as far as the user agrees: this process's own URL before the
    // start-up sign-in, later ones (handed over by starting processes) on the main window's timer.
    host.FSignedIn = [&frm] { return frm.SignedIn(); };
    if (!entry.Url.empty()) {
        zt::TQtUrlQuestions questions(nullptr, lang, *services.Bundle().Prompt);
        const zt::TUrlResult r = zt::ApplyUrl(entry.Url, host, questions);
        qCInfo(lcZtApp) << "start-up URL" << static_cast<int>(r.Outcome);
    }
    // Later URLs: the server's token checks run as a job, the questions and effects on this thread.
    zt::TUrlIntake urls;
    zt::TQtUrlQuestions urlQuestions(&frm, lang, *services.Bundle().Prompt);
    zt::TQtOwnerExecutor urlOwner(&frm);
    zt::TUrlJob urlJob(urlOwner, host, urlQuestions);
    frm.SetUrlHandOff([&frm, &urls, &urlJob] {
        urls.Take(zt::UrlHandOffFilePath());
        // One URL at a time, and none while a web command's window, a question or a sign-in dialog
        // is open: an identity handed over then is applied after it, with its questions.
        if (urlJob.Running() || frm.WebCommandsHeld()) return;
        std::string url;
        if (!urls.Next(url)) return;
        std::function<void()> release = frm.HoldWebCommands();
        const bool started = urlJob.Start(std::move(url), [&frm, release](const zt::TUrlResult& r) {
            release();
            qCInfo(lcZtApp) << "handed-over URL" << static_cast<int>(r.Outcome);
            if (r.IdentityApplied) frm.AdoptSettingsIdentity();
        });
        if (!started) release();
    });
    frm.show();
    return app.exec();
}
