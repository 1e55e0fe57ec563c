// ZtClient: the desktop client. A start hands a browser command to the running instance and ends,
// or becomes the running instance with the main window and its tray icon.
#include <QApplication>

#include <string>
#include <vector>

#include "app/entry_host.h"
#include "app/program_entry.h"
#include "app/ui/main_frm.h"
#include "app/ui/qt_platform.h"
#include "app/ui/web_actions.h"
#include "app/web_command.h"
#include "batch/ui/batch_main_frm.h"
#include "common/clientconfig.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_mag_page.h"
#include "platform/secret_store.h"
#include "preview/ui/edit_monitor_frm.h"
#include "preview/ui/preview_open.h"
#include "signin/signin_backend.h"
#include "uikit/ui/server_page.h"
#include "vc/ui/version_control_frm.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    zt::TSystemEntryHost host;
    zt::TEntryResult entry = zt::ProgramEntry(args, host);
    if (entry.Outcome != zt::TEntryOutcome::BecomeInstance) return 0;
    // A password an earlier version kept in the settings file moves into the desktop keyring.
    zt::platform::MigrateStoredPassword(zt::ClientConfig());

    // Qt sees only the program name: the argument is a URL or a switch of ours, never a Qt option.
    int qtArgc = 1;
    zt::uikit::PrepareServerPageEnvironment();
    QApplication app(qtArgc, argv);
    app.setQuitOnLastWindowClosed(false);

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
        auto* files = qobject_cast<zt::TFileMagFrm*>(page);
        if (!files && page) files = page->findChild<zt::TFileMagFrm*>();
        if (files)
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
        // Another start became the instance meanwhile: hand over to it instead.
        host.WakeRunningInstance();
        return 0;
    }
    frm.show();
    return app.exec();
}
