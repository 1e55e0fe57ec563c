// The QR-code sign-in dialog: asks the server for its sign-in page, shows it in an embedded page
// view and reads the page's "usercode" field every 800 ms until it carries the identity or an error.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "uikit/ui/server_page.h"

namespace zt {

class TZedeVedLoginFrm : public QDialog {
    Q_OBJECT
public:
    using TPageFactory = std::function<uikit::TPageView*(QWidget* parent)>;
    using TAddressGet = std::function<std::string(const std::string& url, bool ssl, std::stop_token stop)>;
    // page: builds the page view (the embedded browser by default); get: the HTTP GET of the page
    // address (TSSLHttp, 16 s, by default; throws on failure), run off the window's thread and
    // broken off through stop when the window closes.
    TZedeVedLoginFrm(QWidget* owner, const TWindowServices& services, TPageFactory page = {}, TAddressGet get = {});
    ~TZedeVedLoginFrm() override;

    bool FIsLogin = false;
    QLabel* Label1;
    uikit::TPageView* WebBrowser1 = nullptr;  // null when no page view can be made
    QTimer* Timer1;
    // From the show until the page's address has come (or not).
    bool FetchingAddress() const { return FAddressJob && FAddressJob->Running(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Start();
    // The address's answer: the page opens on it, or the user is told there is none.
    void ShowPage(const std::string& address);
    void OnTick();

    TWindowServices FServices;
    TAddressGet FGet;
    TQtOwnerExecutor FExecutor{this};
    // The page address's request; given up, not waited for, when the window goes.
    std::unique_ptr<TJob> FAddressJob;
    bool FStarted = false;
    bool FReading = false;
};

}  // namespace zt
