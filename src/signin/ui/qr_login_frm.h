// The QR-code sign-in dialog: asks the server for its sign-in page, shows it in an embedded page
// view and reads the page's "usercode" field every 800 ms until it carries the identity or an error.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>

#include "platform/interfaces.h"
#include "uikit/ui/server_page.h"

namespace zt {

class TZedeVedLoginFrm : public QDialog {
    Q_OBJECT
public:
    using TPageFactory = std::function<uikit::TPageView*(QWidget* parent)>;
    // page: builds the page view (the embedded browser by default); get: the HTTP GET of the page
    // address (TSSLHttp, 16 s, by default; throws on failure).
    TZedeVedLoginFrm(QWidget* owner, const TWindowServices& services, TPageFactory page = {},
                     std::function<std::string(const std::string& url, bool ssl)> get = {});

    bool FIsLogin = false;
    QLabel* Label1;
    uikit::TPageView* WebBrowser1 = nullptr;  // null when no page view can be made
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Start();
    void OnTick();

    TWindowServices FServices;
    std::function<std::string(const std::string&, bool)> FGet;
    bool FStarted = false;
    bool FReading = false;
};

}  // namespace zt
