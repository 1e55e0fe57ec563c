/*
 * Opens the version-control windows that web commands ask for and ties them all to one activity
 * monitor. WebMonitor creates that monitor lazily. CheckOut shows a TVersionControlFrm for the
 * user. CancelCheckOut and CheckIn share RunWithoutDialog, which builds the same form but never
 * shows it and starts the job at once. Each form reports through the monitor's reporter, deletes
 * itself when closed, and passes its Ended signal on to the caller's optional ended callback.
 */
#include "vc/ui/vc_web.h"

#include <QCoreApplication>

#include "common/clientconfig.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/version_control_frm.h"

namespace zt::vcui {

namespace {

// Reads the language from a new ClientConfig on each call, so each window takes the setting that
// is current when it opens.
THS_Language Lang() { return ClientConfig().SysLanguage(); }

}  // namespace

THintFrmXe& WebMonitor() {
    // A function-local static: the first call creates the monitor and later calls return the same
    // object. Setting the pointer back to nullptr after the delete means a call made after quit
    // builds a new one.
    static THintFrmXe* monitor = nullptr;
    if (!monitor) {
        monitor = new THintFrmXe(Lang());
        // Freed with the program, as the executor frees its windows at shutdown.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
                delete monitor;
                monitor = nullptr;
            });
    }
    return *monitor;
}

void SetCheckOutFolder(QWidget* owner, const TWindowServices& services, const std::string& workRoot,
                       const std::string& clientPath, int32_t folderId) {
    TSetCheckOutPathFrm frm(Lang(), services, owner);
    frm.Init(workRoot, clientPath, folderId);
    frm.exec();
}

QWidget* CheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                  const std::vector<std::string>& keys, const std::vector<std::string>& names,
                  const std::string& clientPath, std::function<void()> ended) {
    auto* frm = new TVersionControlFrm(Lang(), services, monitor.Reporter(), owner);
    frm->setAttribute(Qt::WA_DeleteOnClose);
    frm->setWindowModality(Qt::ApplicationModal);
    // frm is the connection's context, so the connection goes away when the dialog deletes itself.
    // The success flag of Ended is dropped.
    if (ended) QObject::connect(frm, &TVersionControlFrm::Ended, frm, [ended](bool) { ended(); });
    frm->Init(keys, names, clientPath);
    // Must come after Init, because Init replaces the model that ProposeFolder reads.
    frm->ProposeFolder();
    // After OK the check-out runs as a job; the dialog ends when the job has.
    QObject::connect(frm, &QDialog::finished, &monitor, [&monitor] { monitor.BringForward(); });
    // show() rather than exec(): the call returns at once, and application modality blocks the
    // other windows while the dialog is open.
    frm->show();
    return frm;
}

namespace {

// Codes 19 and 20: the monitor first, then the job without the dialog (it frees itself at the end).
void RunWithoutDialog(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                      const std::vector<std::string>& keys, const std::vector<std::string>& names,
                      const std::string& clientPath, bool checkIn, std::function<void()> ended) {
    monitor.BringForward();
    // Built like CheckOut's dialog but never shown and not made modal. The job starts from the
    // call below.
    auto* frm = new TVersionControlFrm(Lang(), services, monitor.Reporter(), owner);
    frm->setAttribute(Qt::WA_DeleteOnClose);
    if (ended) QObject::connect(frm, &TVersionControlFrm::Ended, frm, [ended](bool) { ended(); });
    frm->Init(keys, names, clientPath);
    if (checkIn) frm->BathCheckin();
    else frm->CancelCheckout();
}

}  // namespace

void CancelCheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                    const std::vector<std::string>& keys, const std::vector<std::string>& names,
                    const std::string& clientPath, std::function<void()> ended) {
    RunWithoutDialog(owner, services, monitor, keys, names, clientPath, false, std::move(ended));
}

void CheckIn(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor, const std::vector<std::string>& keys,
             const std::vector<std::string>& names, const std::string& clientPath, std::function<void()> ended) {
    RunWithoutDialog(owner, services, monitor, keys, names, clientPath, true, std::move(ended));
}

}  // namespace zt::vcui
