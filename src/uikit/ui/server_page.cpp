/*
 * When the build has Qt WebEngine, provides the embedded server page. Its view uses an
 * off-the-record profile, and its page stays on the origin it was last sent to. A clicked http or
 * https link to another origin goes to the desktop browser; every other foreign navigation and
 * every new window is refused. The free functions report whether such a page exists and prepare
 * its environment. Without WebEngine, MakeServerPage logs the reason and returns null.
 */
#include "uikit/ui/server_page.h"

#include "common/clientconfig.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <unistd.h>

#ifdef ZT_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

Q_LOGGING_CATEGORY(lcZtPage, "zt.page")

namespace zt::uikit {

void PrepareServerPageEnvironment() {
#ifdef ZT_HAVE_WEBENGINE
    // Qt requires this attribute to be set before the application object is created, so this
    // function must run before that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The browser's sandbox cannot start as root; it stays on for every other user.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

bool ServerPageAvailable() {
#ifdef ZT_HAVE_WEBENGINE
    return true;
#else
    return false;
#endif
}

QString ServerPageUnavailableReason() {
#ifdef ZT_HAVE_WEBENGINE
    return {};
#else
    return "this build has no embedded browser (Qt WebEngine was not found when it was configured)";
#endif
}

bool SameOrigin(const QUrl& origin, const QUrl& target) {
    if (!origin.isValid() || !target.isValid()) return false;
    const QString scheme = origin.scheme().toLower();
    auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == "https" ? 443 : 80); };
    return (scheme == "http" || scheme == "https") && target.scheme().toLower() == scheme &&
           target.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && port(target) == port(origin);
}

QString PageAcceptLanguage(int language) {
    // Every language other than HSL_ENG gets Chinese.
    return language == HSL_ENG ? QStringLiteral("en-US,en;q=0.9") : QStringLiteral("zh-CN,zh;q=0.9");
}

#ifdef ZT_HAVE_WEBENGINE
namespace {

// A page that stays on its origin.
class TOriginPage : public QWebEnginePage {
public:
    explicit TOriginPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    QUrl Origin;

protected:
    // Same-origin loads of any type pass, including those of subframes.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (SameOrigin(Origin, url)) return true;
        if (type == NavigationTypeLinkClicked && (url.scheme() == "http" || url.scheme() == "https")) {
            qCInfo(lcZtPage) << "handed to the default browser:" << url.toString();
            QDesktopServices::openUrl(url);
        } else {
            qCInfo(lcZtPage) << "navigation refused:" << url.toString() << "main frame" << isMainFrame;
        }
        return false;
    }
    // Returning null refuses every popup or new tab the page asks for.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class TServerPage : public TPageView {
public:
    TServerPage(QWidget* parent, int language) : TPageView(parent) {
        // An off-the-record profile: nothing of the server's pages is kept on disk.
        FProfile = new QWebEngineProfile(this);
        FProfile->setHttpAcceptLanguage(PageAcceptLanguage(language));
        FPage = new TOriginPage(FProfile, this);
        QWebEngineSettings* s = FPage->settings();
        // Plugins, the PDF viewer, local content's access to remote and file URLs, and windows
        // opened by script are all turned off.
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        FView = new QWebEngineView(this);
        FView->setPage(FPage);
        FView->setContextMenuPolicy(Qt::NoContextMenu);
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(FView);
        connect(FPage, &QWebEnginePage::loadFinished, this, &TPageView::LoadFinished);
    }
    ~TServerPage() override {
        // The page goes before its profile.
        FView->setPage(nullptr);
        // The view has already been detached, so it holds no pointer to the deleted page. The
        // profile, a child of this widget, goes afterwards.
        delete FPage;
    }
    void Navigate(const QUrl& url) override {
        // The origin is set before the load so the first navigation passes
        // acceptNavigationRequest.
        FPage->Origin = url;
        FPage->load(url);
    }
    void ReadInputValue(const QString& name, std::function<void(std::optional<QString>)> done) override {
        // The script returns the first matching input's value wrapped in a one-element array, or
        // null when there is none, so an empty value can be told apart from a missing field. The
        // name is quoted with its backslashes and single quotes escaped; for example, usercode
        // becomes 'usercode'.
        const QString js = QString(
                               "(function(){var l=document.getElementsByTagName('input');"
                               "for(var i=0;i<l.length;i++){if(l[i].name===%1)return [l[i].value];}"
                               "return null;})()")
                               .arg(QString("'%1'").arg(QString(name).replace("\\", "\\\\").replace("'", "\\'")));
        FPage->runJavaScript(js, [done](const QVariant& v) {
            QVariantList l = v.toList();
            // A null result, or a script that fails, gives nullopt. Otherwise the value is passed
            // as a string, which may be empty.
            if (l.isEmpty()) done(std::nullopt);
            else done(l.front().toString());
        });
    }

    void RunScript(const QString& script) override { FPage->runJavaScript(script); }
    void Evaluate(const QString& script, std::function<void(QVariant)> done) override {
        FPage->runJavaScript(script, [done](const QVariant& v) { done(v); });
    }

private:
    QWebEngineProfile* FProfile;
    TOriginPage* FPage;
    QWebEngineView* FView;
};

}  // namespace
#endif

TPageView* MakeServerPage(QWidget* parent, int language) {
#ifdef ZT_HAVE_WEBENGINE
    // A negative language means the configured system language.
    return new TServerPage(parent, language < 0 ? static_cast<int>(ClientConfig().SysLanguage()) : language);
#else
    qCWarning(lcZtPage) << "no embedded page:" << ServerPageUnavailableReason();
    (void)parent;
    (void)language;
    return nullptr;
#endif
}

}  // namespace zt::uikit
