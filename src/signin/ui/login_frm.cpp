/*
 * Builds the modal sign-in dialog and ties its controls to the sign-in rules. FillFromSettings
 * loads the server, the name, the remembered password and the automatic sign-in box, then queues
 * the QR offer check. That check runs again whenever the address or port field loses focus. An
 * answer that needs the server comes from a background job and is dropped if the fields changed in
 * the meantime. The sign-in button hands the fields to FBeginLogin, runs the returned work as a
 * job and lets FEndLogin judge the reply, accepting the dialog on success; cancelling gives up a
 * running sign-in.
 */
#include "signin/ui/login_frm.h"

#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "platform/registry.h"
#include "protocol/ssl_http.h"
#include "signin/signin_request.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/server_page.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

// Any language other than HSL_ENG gets the Chinese texts; in both lists the order must match the
// fields of TLoginTexts.
TLoginTexts LoginTexts(int language) {
    if (language == HSL_ENG)
        return {"Login",
                "Server's connection parameters",
                "This server requires a secure connection (SSL). ",
                "User log parameters",
                "User Name:",
                "Username or E-mail ",
                "Password:",
                "Automatically login",
                "Boot automatically activated",
                "Create shortcut",
                "Login",
                "Cancel",
                "Scan to sign in",
                "Hint",
                "Create shortcut successfully"};
    return {"登录",
            "服务器连接参数",
            "此服务器要求安全连接SSL",
            "用户登录参数",
            "用户名：",
            "用户名或者电子邮件",
            "密码：",
            "用此用户信息自动登录系统",
            "开机自动启动",
            "创建桌面快捷方式",
            "登录",
            "取消",
            "扫描登录",
            "提示",
            "成功创建桌面快捷方式"};
}

TLoginFrm::TLoginFrm(QWidget* owner, const TWindowServices& services, int language, const std::string& exePath)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint), FHS_Language(language), FServices(services),
      FExePath(exePath) {
    setAttribute(Qt::WA_DeleteOnClose, false);  // the owner reads the result after exec()
    const TLoginTexts t = LoginTexts(language);
    const TServerAddressTexts st = ServerAddressTexts(language);
    WLS_Hint = t.WLS_Hint;
    setWindowTitle(Q(t.Caption));
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));

    auto* server = new QGroupBox(Q(t.ServerGroup), this);
    edtIp = new QLineEdit(server);
    edtPort = new QLineEdit(server);
    chbSSL = new QCheckBox(Q(t.SslBox), server);
    auto* sf = new QFormLayout(server);
    sf->addRow(Q(st.WLS_Address), edtIp);
    sf->addRow(Q(st.WLS_Port), edtPort);
    sf->addRow(chbSSL);
    edtIp->setAccessibleName(Q(st.WLS_Address));
    edtPort->setAccessibleName(Q(st.WLS_Port));

    auto* user = new QGroupBox(Q(t.UserGroup), this);
    edtNickName = new QLineEdit(user);
    edtNickName->setPlaceholderText(Q(t.NameHint));
    edtNickName->setAccessibleName(Q(t.NameLabel));
    edtPass = new QLineEdit(user);
    edtPass->setEchoMode(QLineEdit::Password);
    edtPass->setAccessibleName(Q(t.PassLabel));
    chkAutoLogin = new QCheckBox(Q(t.AutoLogin), user);
    chbAutoRun = new QCheckBox(Q(t.AutoRun), user);
    lbShortcut = new QLabel(QString("<a href=\"#\">%1</a>").arg(Q(t.Shortcut).toHtmlEscaped()), user);
    lbShortcut->setAccessibleName(Q(t.Shortcut));
    auto* uf = new QFormLayout(user);
    uf->addRow(Q(t.NameLabel), edtNickName);
    uf->addRow(QString(), new QLabel(Q(t.NameHint), user));
    uf->addRow(Q(t.PassLabel), edtPass);
    uf->addRow(chkAutoLogin);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(chbAutoRun);
    runRow->addStretch(1);
    runRow->addWidget(lbShortcut);
    uf->addRow(runRow);

    Button1 = new QPushButton(Q(t.LoginButton), this);
    Button1->setDefault(true);
    Button2 = new QPushButton(Q(t.CancelButton), this);
    plQR = new QWidget(this);
    btWeixin = new QPushButton(Q(t.ScanButton), plQR);
    auto* qrl = new QHBoxLayout(plQR);
    qrl->setContentsMargins(0, 0, 0, 0);
    qrl->addWidget(btWeixin);
    // Stays hidden until an offer check shows it through ShowQrOffer.
    plQR->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(plQR);
    buttons->addWidget(
        uikit::DialogButtons(this, {{Button1, QDialogButtonBox::AcceptRole}, {Button2, QDialogButtonBox::RejectRole}}),
        1);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(server);
    lay->addWidget(user);
    lay->addStretch(1);
    lay->addLayout(buttons);
    setMinimumWidth(400);

    // Qt emits toggled only on a real state change, and the port text is rewritten only when it is
    // exactly "80" or "443".
    connect(chbSSL, &QCheckBox::toggled, this,
            [this](bool on) { edtPort->setText(Q(PortTextOnSslToggle(on, S(edtPort->text())))); });
    connect(chkAutoLogin, &QCheckBox::toggled, this, [](bool on) { OnAutoLoginClick(on); });
    connect(Button1, &QPushButton::clicked, this, &TLoginFrm::OnSignIn);
    connect(Button2, &QPushButton::clicked, this, &TLoginFrm::reject);
    connect(btWeixin, &QPushButton::clicked, this, &TLoginFrm::OnScan);
    connect(lbShortcut, &QLabel::linkActivated, this, [this] { OnShortcut(); });
    // Leaving the address or port field runs the QR offer check again (see eventFilter).
    edtIp->installEventFilter(this);
    edtPort->installEventFilter(this);

    FLoginJob.Name = "sign-in";
    // Each request builds its own TSSLHttp with a 12-second read timeout; the job's stop token is
    // handed to it so that a cancel or abandon reaches the fetch.
    FHttpGet = [](const std::string& url, bool ssl, std::stop_token stop) {
        TSSLHttp http(1, ssl);
        http.ReadTimeout = 12000;
        http.Stop = std::move(stop);
        return http.Get(url);
    };

    platform::Registry reg;
    // The autorun box is read from the registry once, here; it is written back only when the
    // sign-in button is pressed.
    chbAutoRun->setChecked(AutoRunEnabled(reg, FExePath));
    uikit::NameControls(this);
}

void TLoginFrm::FillFromSettings() {
    TClientConfigX& c = ClientConfig();
    edtIp->setText(Q(c.ServerHost()));
    // The port is filled before the SSL box, so that checking the box can turn a stored port of
    // "80" into "443".
    edtPort->setText(QString::number(c.ServerPort()));
    chbSSL->setChecked(c.IsSSL());  // its click rule: "80" becomes "443"
    edtNickName->setText(Q(c.LoginName()));
    // The field shows only the password bound to the settings' own server; otherwise it stays
    // empty.
    edtPass->setText(Q(RememberedPassword(c, c.ServerHost(), c.ServerPort(), c.IsSSL()).value_or("")));
    chkAutoLogin->setChecked(c.AutoLogin());  // checked: SaveLoginInfo and SavePassword, settings saved
    // Queued rather than called directly, so the check runs from the event loop after all fields
    // are filled.
    QTimer::singleShot(0, this, &TLoginFrm::CheckQrSignInOffer);
}

void TLoginFrm::CheckQrSignInOffer() {
    if (!uikit::ServerPageAvailable()) {
        // The static initializer logs the reason only on the first call; the panel is hidden on
        // every call.
        static const bool logged = (qInfo() << "QR sign-in hidden:" << uikit::ServerPageUnavailableReason(), true);
        (void)logged;
        plQR->hide();
        return;
    }
    const bool ssl = chbSSL->isChecked();
    const std::string address = S(edtIp->text());
    const std::string port = S(edtPort->text());
    const int enableQR = ClientConfig().EnableQR();
    const std::string askedFor = address + '\n' + port + (ssl ? "\ns" : "\n");
    if (QrOfferChecking() && askedFor == FQrAskedFor) return;  // the same question is on its way
    FQrAskedFor = askedFor;
    if (FQrJob) FQrJob->Abandon();  // asked for fields that are gone: its answer is not wanted
    FQrJob.reset();
    // A stored offer, or an address or port that cannot be used, is answered at once and no job
    // starts.
    if (auto known = QrOfferWithoutServer(enableQR, address, port)) {
        ShowQrOffer(*known);
        return;
    }
    // Shared between the worker, which fills it, and OnEnd, which reads it once the job has ended.
    auto result = std::make_shared<TQrOfferResult>();
    FQrJob = std::make_unique<TJob>(FExecutor);
    FQrJob->Name = "QR sign-in offer";
    FQrJob->OnEnd = [this, result, address, port, ssl](const TJobEnd& end) {
        // An unsuccessful end, a cancel included, leaves both the panel and the stored offer as
        // they were.
        if (!end.Ok()) return;
        // The fields changed while the server was asked: the answer is another server's.
        if (S(edtIp->text()) != address || S(edtPort->text()) != port || chbSSL->isChecked() != ssl) return;
        ShowQrOffer(*result);
    };
    // The worker captures only copies and the fetch function, never this, so it does not touch the
    // dialog.
    FQrJob->Start([result, get = FHttpGet, enableQR, address, port, ssl](TJobControl& job) {
        *result = zt::CheckQrSignInOffer(enableQR, address, port, ssl,
                                         [&](const std::string& url) { return get(url, ssl, job.Stop()); });
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

TLoginFrm::~TLoginFrm() {
    if (FQrJob) FQrJob->Abandon();  // it holds copies only and stops within a tenth of a second
}

void TLoginFrm::ShowQrOffer(const TQrOfferResult& r) {
    if (r.PanelState == TQrOfferResult::Show) plQR->show();
    else if (r.PanelState == TQrOfferResult::Hide) plQR->hide();
    if (r.Asked) {
        // Storing the server's answer lets later checks settle through QrOfferWithoutServer
        // without asking the server.
        ClientConfig().SetEnableQR(r.Offer);
        ClientConfig().Save();
    }
}

void TLoginFrm::OnSignIn() {
    platform::Registry reg;
    // This runs before the busy check, so the start-at-logon choice is saved on every press,
    // including one that starts no sign-in.
    UpdateAutoRun(reg, chbAutoRun->isChecked(), FExePath);
    FLoginTy = 1;
    TSignInDialogValues v{S(edtIp->text()), S(edtPort->text()), chbSSL->isChecked(), S(edtNickName->text()),
                          S(edtPass->text())};
    // A press while a sign-in is running, or with no FBeginLogin set, does nothing more.
    if (FLoginJob.Running() || !FBeginLogin) return;
    TSignInWork work = FBeginLogin(v);
    // Both sign-in routes stay disabled until OnEnd runs, so a second request cannot start.
    Button1->setEnabled(false);
    btWeixin->setEnabled(false);
    auto reply = std::make_shared<TSignInReply>();
    FLoginJob.OnEnd = [this, v, reply](const TJobEnd& end) {
        Button1->setEnabled(true);
        btWeixin->setEnabled(true);
        if (end.Code == JR_Cancelled) return;
        // FEndLogin judges the reply; without it the dialog stays open and is not signed in.
        FIsLogined = FEndLogin && FEndLogin(v, *reply);
        if (FIsLogined) accept();
    };
    FLoginJob.Start([work, reply](TJobControl& job) {
        // An empty work leaves the default reply, which has Ok false.
        if (work) *reply = work(job);
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

void TLoginFrm::reject() {
    // A sign-in on its way is given up: its answer is dropped.
    FLoginJob.Cancel();
    QDialog::reject();
}

void TLoginFrm::OnScan() {
    std::string error;
    // On success OnQrButton has already stored the dialog's server in the settings; on failure
    // only the error is shown and the dialog stays open.
    if (!OnQrButton(S(edtIp->text()), S(edtPort->text()), chbSSL->isChecked(), FHS_Language, error)) {
        FServices.Prompt->Error(WLS_Hint, error);
        return;
    }
    if (FOnQrLogin) FOnQrLogin();
    // The dialog closes as rejected, and that also cancels any sign-in still running.
    reject();
}

void TLoginFrm::OnShortcut() {
    // An empty folder with -1 means the desktop; a failure shows no message.
    if (CreateShortcut(FExePath, ShortcutName(FHS_Language), std::string(), -1))
        FServices.Prompt->Info(WLS_Hint, LoginTexts(FHS_Language).ShortcutDone);
}

bool TLoginFrm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusOut && (watched == edtIp || watched == edtPort))
        QTimer::singleShot(0, this, &TLoginFrm::CheckQrSignInOffer);
    return QDialog::eventFilter(watched, e);
}

}  // namespace zt
