#include "signin/ui/qr_login_frm.h"

#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "protocol/ssl_http.h"
#include "signin/qr_signin.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

TZedeVedLoginFrm::TZedeVedLoginFrm(QWidget* owner, const TWindowServices& services, TPageFactory page,
                                   std::function<std::string(const std::string&, bool)> get)
    : QDialog(owner), FServices(services), FGet(std::move(get)) {
    const TQrTexts t = QrTexts(ClientConfig().SysLanguage());
    setWindowTitle(t.Caption);
    uikit::ApplyLanguageFont(this, ClientConfig().SysLanguage());
    const TQrSize size = QrDialogSize(ClientConfig().EnableQR());
    setFixedSize(size.Width, size.Height);
    Label1 = new QLabel(t.Fetching, this);
    Label1->setAlignment(Qt::AlignCenter);
    WebBrowser1 = page ? page(this) : uikit::MakeServerPage(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(Label1);
    if (WebBrowser1) {
        lay->addWidget(WebBrowser1, 1);
        WebBrowser1->hide();
        connect(WebBrowser1, &uikit::TPageView::LoadFinished, this, [this](bool) { Timer1->start(); });
    }
    Timer1 = new QTimer(this);
    Timer1->setInterval(kQrPollMs);
    connect(Timer1, &QTimer::timeout, this, &TZedeVedLoginFrm::OnTick);
    if (!FGet)
        FGet = [](const std::string& url, bool ssl) {
            TSSLHttp http(1, ssl);
            http.ReadTimeout = 16000;
            return http.Get(url);
        };
    uikit::NameControls(this);
}

void TZedeVedLoginFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (FStarted) return;
    FStarted = true;
    QTimer::singleShot(0, this, &TZedeVedLoginFrm::Start);
}

void TZedeVedLoginFrm::Start() {
    FIsLogin = false;
    Label1->show();
    if (WebBrowser1) WebBrowser1->hide();
    TClientConfigX& c = ClientConfig();
    const bool ssl = c.IsSSL();
    const std::string base = QrServerBase(c.ServerHost(), c.ServerPort(), ssl);
    const std::string address = QrPageAddress(base, [&](const std::string& url) { return FGet(url, ssl); });
    if (address.empty() || !WebBrowser1) {
        const TQrTexts t = QrTexts(c.SysLanguage());
        FServices.Prompt->Error(t.Hint, t.NoAddress);
        return;
    }
    WebBrowser1->show();
    Label1->hide();
    WebBrowser1->Navigate(QUrl(Q(address)));
}

void TZedeVedLoginFrm::OnTick() {
    if (FReading || !WebBrowser1) return;
    FReading = true;
    QPointer<TZedeVedLoginFrm> self(this);
    WebBrowser1->ReadInputValue("usercode", [self](std::optional<QString> value) {
        if (!self) return;
        self->FReading = false;
        if (!self->Timer1->isActive()) return;  // a result was taken already
        std::optional<std::string> v;
        if (value) v = S(*value);
        const int language = ClientConfig().SysLanguage();
        TQrPoll r = ReadQrResult(v, language);
        if (r.Outcome == TQrPoll::Wait) return;
        self->Timer1->stop();
        if (r.Outcome == TQrPoll::Error) {
            self->FServices.Prompt->Error(QrTexts(language).Hint, r.Text);
            return;
        }
        self->FIsLogin = true;
        self->accept();
    });
}

}  // namespace zt
