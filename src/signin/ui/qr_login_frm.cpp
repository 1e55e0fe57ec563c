/*
 * Runs the QR sign-in dialog. On its first show it fetches the sign-in page's address as a job off
 * the window's thread and opens that page in the page view. Once the page has loaded, a timer
 * reads the page's "usercode" input until ReadQrResult gives something other than Wait. Success
 * sets FIsLogin and accepts; an error stops the timer and shows the text. FReading keeps at most
 * one read in flight.
 */
#include "signin/ui/qr_login_frm.h"

#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "protocol/ssl_http.h"
#include "signin/qr_signin.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

TZedeVedLoginFrm::TZedeVedLoginFrm(QWidget* owner, const TWindowServices& services, TPageFactory page, TAddressGet get)
    : QDialog(owner), FServices(services), FGet(std::move(get)) {
    const TQrTexts t = QrTexts(ClientConfig().SysLanguage());
    setWindowTitle(t.Caption);
    uikit::ApplyLanguageFont(this, ClientConfig().SysLanguage());
    const TQrSize size = QrDialogSize(ClientConfig().EnableQR());
    setFixedSize(size.Width, size.Height);
    Label1 = new QLabel(t.Fetching, this);
    Label1->setAlignment(Qt::AlignCenter);
    // A caller's factory replaces the embedded browser. Either one may give null, which leaves
    // only the label, and ShowPage then reports that there is no address.
    WebBrowser1 = page ? page(this) : uikit::MakeServerPage(this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(Label1);
    if (WebBrowser1) {
        lay->addWidget(WebBrowser1, 1);
        WebBrowser1->hide();
        // Polling begins only when a load has finished; the load's success flag is not looked at.
        connect(WebBrowser1, &uikit::TPageView::LoadFinished, this, [this](bool) { Timer1->start(); });
    }
    Timer1 = new QTimer(this);
    Timer1->setInterval(kQrPollMs);
    connect(Timer1, &QTimer::timeout, this, &TZedeVedLoginFrm::OnTick);
    // Without an injected getter, the GET uses TSSLHttp with a 16 s read timeout and the job's
    // stop token, so the window's closing can break it off.
    if (!FGet)
        FGet = [](const std::string& url, bool ssl, std::stop_token stop) {
            TSSLHttp http(1, ssl);
            http.ReadTimeout = 16000;
            http.Stop = std::move(stop);
            return http.Get(url);
        };
    uikit::NameControls(this);
}

TZedeVedLoginFrm::~TZedeVedLoginFrm() {
    // The request holds copies only: it is stopped and ends on its own.
    if (FAddressJob) FAddressJob->Abandon();
}

void TZedeVedLoginFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // FStarted makes the fetch run on the first show only. The zero-delay single shot lets the
    // dialog finish appearing before Start runs.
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
    // The label says the address is on its way while the server is asked off this thread.
    auto address = std::make_shared<std::string>();
    if (FAddressJob) FAddressJob->Abandon();
    FAddressJob = std::make_unique<TJob>(FExecutor);
    FAddressJob->Name = "QR page address";
    // OnEnd runs on the dialog's thread through FExecutor. Any end that is not Ok, whether
    // cancelled or a thrown GET, passes an empty address, which ShowPage reports as missing.
    FAddressJob->OnEnd = [this, address](const TJobEnd& end) { ShowPage(end.Ok() ? *address : std::string()); };
    FAddressJob->Start([address, base, ssl, get = FGet](TJobControl& job) {
        *address = QrPageAddress(base, [&](const std::string& url) { return get(url, ssl, job.Stop()); });
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

void TZedeVedLoginFrm::ShowPage(const std::string& address) {
    if (address.empty() || !WebBrowser1) {
        const TQrTexts t = QrTexts(ClientConfig().SysLanguage());
        FServices.Prompt->Error(t.Hint, t.NoAddress);
        return;
    }
    WebBrowser1->show();
    Label1->hide();
    WebBrowser1->Navigate(QUrl(Q(address)));
}

void TZedeVedLoginFrm::OnTick() {
    // A tick is skipped while the previous read is unanswered, so reads never pile up behind a
    // slow page.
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
        // Only Wait keeps polling. Both other outcomes stop the timer, so a single result is acted
        // on.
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
