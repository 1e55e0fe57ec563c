// The sign-in dialog: server address, port and SSL; name, password, automatic sign-in and start at
// logon; a desktop shortcut link; and the scan button when the server offers QR sign-in. It collects
// input and runs the owner's sign-in request as a job: meanwhile the dialog stays responsive, its
// sign-in and scan buttons wait, and Cancel closes it (the late answer is then dropped).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/interfaces.h"
#include "protocol/job.h"
#include "signin/session.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

inline constexpr uint32_t UM_CHECKQR = 1525;

// Texts of the sign-in dialog for the language (1 English, 2 Chinese).
struct TLoginTexts {
    std::string Caption, ServerGroup, SslBox, UserGroup, NameLabel, NameHint, PassLabel, AutoLogin, AutoRun, Shortcut,
        LoginButton, CancelButton, ScanButton, WLS_Hint, ShortcutDone;
};
TLoginTexts LoginTexts(int language);

class TLoginFrm : public QDialog {
    Q_OBJECT
public:
    // exePath: the program (start at logon, shortcut).
    TLoginFrm(QWidget* owner, const TWindowServices& services, int language, const std::string& exePath);

    // Fills the controls from the settings (the check boxes' click rules apply) and checks the QR
    // offer once the dialog runs (message 1525).
    void FillFromSettings();
    // Message 1525: shows or hides the scan button's panel. When the server must be asked, the
    // question is a job: the dialog stays responsive, a newer check gives the older one up, and an
    // answer for an address, port or SSL choice that has changed since is dropped.
    void CheckQrSignInOffer();
    bool QrOfferChecking() const { return FQrJob && FQrJob->Running(); }
    ~TLoginFrm() override;

    // The sign-in in two steps of the owner's: FBeginLogin, on the dialog's thread, takes the
    // dialog's values and hands back the request, which runs on the job's thread (job: its stop and
    // its way to ask on the dialog's thread); FEndLogin gets the reply on the dialog's thread, true
    // closes the dialog.
    using TSignInWork = std::function<TSignInReply(TJobControl& job)>;
    std::function<TSignInWork(const TSignInDialogValues&)> FBeginLogin;
    std::function<bool(const TSignInDialogValues&, const TSignInReply&)> FEndLogin;
    bool SigningIn() const { return FLoginJob.Running(); }
    void reject() override;
    // The scan button with a usable server: the owner starts the QR sign-in (message 1526).
    std::function<void()> FOnQrLogin;
    // How the QR offer is asked (GET, throws on failure), on the job's thread: it gives up when stop
    // is requested. TSSLHttp with 12 s by default.
    std::function<std::string(const std::string& url, bool ssl, std::stop_token stop)> FHttpGet;

    bool FIsLogined = false;
    int FLoginTy = 0;
    int FHS_Language;
    std::string WLS_Hint;

    QLineEdit* edtIp;
    QLineEdit* edtPort;
    QCheckBox* chbSSL;
    QLineEdit* edtNickName;
    QLineEdit* edtPass;
    QCheckBox* chkAutoLogin;
    QCheckBox* chbAutoRun;
    QLabel* lbShortcut;
    QPushButton* Button1;
    QPushButton* Button2;
    QWidget* plQR;
    QPushButton* btWeixin;

private:
    void OnSignIn();
    void OnScan();
    void OnShortcut();
    bool eventFilter(QObject* watched, QEvent* e) override;
    void ShowQrOffer(const TQrOfferResult& r);

    TWindowServices FServices;
    std::string FExePath;
    TQtOwnerExecutor FExecutor{this};
    TJob FLoginJob{FExecutor};
    std::string FQrAskedFor;       // the fields of the last question
    std::unique_ptr<TJob> FQrJob;  // the QR offer's question; a late one is abandoned, not waited for
};

}  // namespace zt
