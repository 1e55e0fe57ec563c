// An embedded page of the server's web interface (the QR sign-in page, the document property page).
// The view stays on the server's own origin: a link elsewhere opens in the default browser, any
// other navigation away is refused; pop-up windows are refused; plugins never run. Builds without
// Qt WebEngine have no view (ServerPageAvailable() is false) and the features that need it hide
// their entry points.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace zt::uikit {

// Call before the QApplication is created: settings the embedded browser needs at start (shared
// graphics contexts; its sandbox off when, and only when, the program runs as root).
void PrepareServerPageEnvironment();

// False when this build has no embedded browser; ServerPageUnavailableReason() says why.
bool ServerPageAvailable();
QString ServerPageUnavailableReason();

// What a page view offers to the windows that embed one. The real view is TServerPage; tests give a
// fake page with the same behaviour.
class TPageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // origin: the only scheme, host and port the view may show.
    virtual void Navigate(const QUrl& url) = 0;
    // The value of the first form input element named name; nullopt when there is none or the
    // document cannot be read. done runs later, on the UI thread.
    virtual void ReadInputValue(const QString& name, std::function<void(std::optional<QString>)> done) = 0;
    // Runs a script in the page (automation: tests press the page's own buttons with it).
    virtual void RunScript(const QString& script) = 0;
    // Runs a script and hands its value (an invalid QVariant when it failed) to done, later, on the
    // UI thread.
    virtual void Evaluate(const QString& script, std::function<void(QVariant)> done) = 0;
signals:
    void LoadFinished(bool ok);
};

// The Accept-Language header the view sends: the interface language, so that the server's pages
// are written in it ("zh-CN,zh" for Chinese, "en-US,en" for English).
QString PageAcceptLanguage(int language);

// The real view, sending the interface language of the settings (or language when it is given);
// null when ServerPageAvailable() is false.
TPageView* MakeServerPage(QWidget* parent, int language = -1);

// Whether target may be shown in a view that is on origin (same scheme, host and port).
bool SameOrigin(const QUrl& origin, const QUrl& target);

}  // namespace zt::uikit
