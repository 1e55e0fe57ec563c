#include "vc/ui/vc_web.h"

#include <QCoreApplication>

#include "common/clientconfig.h"
#include "vc/ui/hint_frm_xe.h"
#include "vc/ui/version_control_frm.h"

namespace zt::vcui {

namespace {

THS_Language Lang() { return ClientConfig().SysLanguage(); }

}  // namespace

THintFrmXe& WebMonitor() {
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

void CheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
              const std::vector<std::string>& keys, const std::vector<std::string>& names,
              const std::string& clientPath) {
    {
        TVersionControlFrm frm(Lang(), services, monitor.Reporter(), owner);
        frm.Init(keys, names, clientPath);
        frm.exec();
    }
    monitor.BringForward();
}

void CancelCheckOut(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor,
                    const std::vector<std::string>& keys, const std::vector<std::string>& names,
                    const std::string& clientPath) {
    monitor.BringForward();
    TVersionControlFrm frm(Lang(), services, monitor.Reporter(), owner);
    frm.Init(keys, names, clientPath);
    frm.CancelCheckout();
}

void CheckIn(QWidget* owner, const TWindowServices& services, THintFrmXe& monitor, const std::vector<std::string>& keys,
             const std::vector<std::string>& names, const std::string& clientPath) {
    monitor.BringForward();
    TVersionControlFrm frm(Lang(), services, monitor.Reporter(), owner);
    frm.Init(keys, names, clientPath);
    frm.BathCheckin();
}

}  // namespace zt::vcui
