// The main window, the message reminder and the sign-in windows.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/ui/main_frm.h"
#include "app/ui/web_actions.h"
#include "batch/ui/batch_main_frm.h"
#include "common/clientconfig.h"
#include "common/datetime.h"
#include "files/ui/file_mag_frm.h"
#include "files/ui/file_mag_page.h"
#include "scripted_services.h"
#include "shots.h"
#include "signin/signin_backend.h"
#include "signin/signin_request.h"
#include "signin/ui/login_frm.h"
#include "signin/ui/qr_login_frm.h"
#include "signin/ui/server_host_frm.h"
#include "signin/ui/server_trust_frm.h"

namespace {

using namespace zt;

test::ScriptedServices& Services() {
    static test::ScriptedServices s;
    s.NowValue = NowDateTime();
    return s;
}

TQtWebActions& Actions() {
    static TQtWebActions a;
    return a;
}

TSignInBackend& Backend() {
    static TRobotSignInBackend b;
    return b;
}

// Settings pointing at the demo server; signed in as demo (the browser's route) when signIn.
bool PointAtServer(const shots::TShotContext& c, bool signIn) {
    if (c.Host.empty()) return false;
    TClientConfigX& cfg = ClientConfig();
    cfg.SetServerHost(c.Host);
    cfg.SetServerPort(c.Port);
    cfg.SetLoginName("demo");
    if (signIn) {
        TSignInRequestResult r = RequestSignIn(c.Host, c.Port, false, "demo", "demo", c.Lang);
        if (!r.Ok) return false;
        cfg.SetUserId(r.UserId);
        cfg.SetEncryptUserID(r.Identity);
        cfg.SetUserName(r.UserName);
        cfg.SetStartStyle(SS_ACTIVTX);
    }
    cfg.Save();
    return true;
}

class AlwaysUnread : public TReminderServer {
public:
    int MessageSpaceSeconds() override { return 60; }
    bool HasUnreadMessages() override { return true; }
};

}  // namespace

ZT_SHOT("app_main_signed_out", [](shots::TShotContext&) -> QWidget* {
    auto* frm = new TQARNClientFrm(Actions(), Backend(), Services().Bundle());
    frm->Session().FLoginOver = true;  // as after a cancelled sign-in
    return frm;
});

ZT_SHOT("app_main_signed_in", [](shots::TShotContext& c) -> QWidget* {
    if (!PointAtServer(c, true)) return nullptr;
    c.SettleMs = 1500;  // sign-in, session fetches (the server's logo), work area
    return new TQARNClientFrm(Actions(), Backend(), Services().Bundle());
});

// The main window as the program builds it: its work area shows the file manager page (and the
// batch manager page behind the transfer button).
// The main window signed in as demo with its work area open on page.
static TQARNClientFrm* WorkAreaOn(shots::TShotContext& c, TWorkPage page) {
    if (!PointAtServer(c, true)) return nullptr;
    c.SettleMs = 2000;
    auto* frm = new TQARNClientFrm(Actions(), Backend(), Services().Bundle());
    frm->SetPageMaker(TWorkPage::BatchManager, BatchManagerPageMaker());
    frm->SetPageMaker(TWorkPage::FileManager, FileManagerPageMaker());
    frm->show();
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 5000;
    while (!frm->IsSignedIn() && QDateTime::currentMSecsSinceEpoch() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();  // the work area opens (a queued call) before the page is chosen
    frm->ShowWorkPage(page);
    return frm;
}

ZT_SHOT("app_main_file_manager", [](shots::TShotContext& c) -> QWidget* {
    TQARNClientFrm* frm = WorkAreaOn(c, TWorkPage::FileManager);
    // A folder with documents in the list, as a user browsing would see it.
    if (auto* files = frm ? frm->findChild<TFileMagFrm*>() : nullptr) {
        auto find = [](QTreeWidget* tree, const QString& text) -> QTreeWidgetItem* {
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                if ((*it)->text(0) == text) return *it;
            return nullptr;
        };
        // The listings are jobs: the shot shows what they brought.
        auto settle = [files] {
            QElapsedTimer t;
            t.start();
            while (files->Loading() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        if (QTreeWidgetItem* eng = find(files->OrgTree, "Engineering")) emit files->OrgTree->itemClicked(eng, 0);
        settle();
        if (QTreeWidgetItem* f = find(files->FolderTree, "Standards")) files->FolderTree->setCurrentItem(f);
        settle();
    }
    return frm;
});

ZT_SHOT("app_main_batch_manager",
        [](shots::TShotContext& c) -> QWidget* { return WorkAreaOn(c, TWorkPage::BatchManager); });

ZT_SHOT("app_message_notice", [](shots::TShotContext& c) -> QWidget* {
    if (!PointAtServer(c, true)) return nullptr;
    static AlwaysUnread unread;
    auto* frm = new TQARNClientFrm(Actions(), Backend(), Services().Bundle());
    frm->SetReminderServer(&unread);
    frm->show();
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 5000;
    while (!frm->IsSignedIn() && QDateTime::currentMSecsSinceEpoch() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    frm->OnTimer();  // the check runs as a job; the reminder opens at its end
    while (frm->ReminderCheckRunning() && QDateTime::currentMSecsSinceEpoch() < until + 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    c.SettleMs = 600;
    return frm;
});

ZT_SHOT("signin_login", [](shots::TShotContext& c) -> QWidget* {
    PointAtServer(c, false);
    auto* d = new TLoginFrm(nullptr, Services().Bundle(), c.Lang, "/usr/bin/ZtClient");
    d->FillFromSettings();
    d->edtPass->setText("demo");
    d->CheckQrSignInOffer();
    return d;
});

ZT_SHOT("signin_qr", [](shots::TShotContext& c) -> QWidget* {
    if (!PointAtServer(c, false)) return nullptr;
    c.SettleMs = 5000;  // the page loads in the embedded browser
    return new TZedeVedLoginFrm(nullptr, Services().Bundle());
});

ZT_SHOT("signin_server_host", [](shots::TShotContext& c) -> QWidget* {
    PointAtServer(c, false);
    return new TSetServerHostFrm(nullptr, Services().Bundle(), c.Lang);
});

ZT_SHOT("signin_server_trust", [](shots::TShotContext& c) -> QWidget* {
    const TServerTrustQuestion q{"docs.example.com", 8443,
                                 "sha256//pPRtUhaxHxEXGlW0aRFwXbDIOdgrcS+tHbTVIC4S5x4=", "self-signed certificate"};
    return new TServerTrustFrm(nullptr, q, c.Lang);
});
