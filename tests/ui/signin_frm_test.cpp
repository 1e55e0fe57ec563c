// The sign-in windows against ztserver: the SSL box and port rule, the QR offer, the server address
// dialog, and QR sign-in through the server's page (a fake page everywhere; the embedded browser where
// it can run).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/ui/main_frm.h"
#include "app/ui/web_actions.h"
#include "common/clientconfig.h"
#include "common/datetime.h"
#include "job_watch.h"
#include "mainwin_support.h"
#include "protocol/tls_trust.h"
#include "scripted_services.h"
#include "signin/signin_backend.h"
#include "signin/ui/login_frm.h"
#include "signin/ui/qr_login_frm.h"
#include "signin/ui/server_host_frm.h"
#include "signin/ui/server_trust_frm.h"
#include "uikit/ui/uikit.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

#include "../../bench/latency_proxy.h"

// The embedded browser's engine frees some objects through a base of another size, which AddressSanitizer
// reports as a type mismatch; that check is off for this binary (every other check stays on).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace zt {
namespace {

using test::OnModal;
using test::RunUntil;
using uikit::Q;

// A page that shows nothing: it reports its load at once and hands out the "usercode" values a
// test queues (none until given), counting the reads.
class FakePage : public uikit::TPageView {
public:
    explicit FakePage(QWidget* parent) : TPageView(parent) {}
    QUrl navigated;
    std::vector<std::optional<QString>> values;  // one per read; the last repeats
    int reads = 0;
    void Navigate(const QUrl& url) override {
        navigated = url;
        QTimer::singleShot(0, this, [this] { emit LoadFinished(true); });
    }
    void ReadInputValue(const QString& name, std::function<void(std::optional<QString>)> done) override {
        EXPECT_EQ(name, "usercode");
        std::optional<QString> v;
        if (!values.empty()) v = values[std::min<size_t>(reads, values.size() - 1)];
        ++reads;
        QTimer::singleShot(0, this, [done, v] { done(v); });
    }
    void RunScript(const QString&) override {}
    void Evaluate(const QString&, std::function<void(QVariant)> done) override {
        QTimer::singleShot(0, this, [done] { done(QVariant()); });
    }
};

class SignInWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::MainWinApp();
        server = new test::ZtServerProcess(true, false);
        ASSERT_TRUE(server->Start()) << server->Error();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        RecreateClientConfig();
        ClientConfig().SetSysLanguage(HSL_CN);
        ClientConfig().SetServerHost(server->Host());
        ClientConfig().SetServerPort(server->Port());
        ClientConfig().Save();
    }
    void TearDown() override { RecreateClientConfig(); }
    static std::string DemoToken() {
        return test::WireQrSignIn(test::WireTarget{server->Host(), server->Port()}, "demo", "demo");
    }
    static test::ZtServerProcess* server;
    test::XdgSandbox box;
    test::ScriptedServices svc;
};
test::ZtServerProcess* SignInWindows::server = nullptr;

TEST_F(SignInWindows, SslBoxAndPortRuleAndTheQrOffer) {
    ClientConfig().SetIsSSL(true);
    ClientConfig().SetServerPort(80);
    TLoginFrm d(nullptr, svc.Bundle(), HSL_ENG, "/nonexistent/ZtClient");
    d.FillFromSettings();
    EXPECT_TRUE(d.chbSSL->isChecked());
    EXPECT_EQ(d.edtPort->text(), "443");
    struct Step {
        QString port;
        bool ssl;
        QString shown;
    } steps[] = {{"443", false, "80"}, {"80", true, "443"}, {"8080", false, "8080"}, {"8080", true, "8080"}};
    for (const auto& s : steps) {
        d.chbSSL->setChecked(!s.ssl);
        d.edtPort->setText(s.port);
        d.chbSSL->setChecked(s.ssl);
        EXPECT_EQ(d.edtPort->text(), s.shown) << s.port.toStdString() << " ssl " << s.ssl;
    }
    EXPECT_TRUE(uikit::UnnamedControls(&d).isEmpty()) << uikit::UnnamedControls(&d).join(", ").toStdString();

    // The server offers QR sign-in: the scan button appears and the offer is remembered.
    d.chbSSL->setChecked(false);
    d.edtIp->setText(Q(server->Host()));
    d.edtPort->setText(QString::number(server->Port()));
    d.CheckQrSignInOffer();
    EXPECT_TRUE(RunUntil([&] { return !d.QrOfferChecking(); }));
    EXPECT_EQ(d.plQR->isVisibleTo(&d), uikit::ServerPageAvailable());
    if (uikit::ServerPageAvailable()) {
        EXPECT_EQ(TClientConfigX().EnableQR(), 1);
    }

    // The scan button (in the dialog's language) without an address refuses with its text.
    EXPECT_EQ(d.btWeixin->text(), "Scan to sign in");
    d.edtIp->setText("  ");
    bool posted = false;
    d.FOnQrLogin = [&] { posted = true; };
    d.btWeixin->click();
    EXPECT_FALSE(posted);
    ASSERT_EQ(svc.Texts("error").size(), 1u);
    EXPECT_EQ(svc.Texts("error")[0], "Please set the server address and port first!");
}

// The offer is asked off the dialog's thread: the dialog stays responsive while the server is slow,
// an answer for fields that changed meanwhile is dropped, and closing the dialog stops the question.
TEST_F(SignInWindows, QrOfferIsAskedOffTheDialogThreadAndOnlyACurrentAnswerCounts) {
    if (!uikit::ServerPageAvailable()) GTEST_SKIP() << "the scan button needs the server page";
    struct Gate {
        std::mutex lock;
        std::condition_variable_any cv;
        bool open = false;
        std::atomic<int> asked{0};
        std::atomic<bool> stopped{false};
    };
    auto gate = std::make_shared<Gate>();
    auto slowGet = [gate](const std::string&, bool, std::stop_token stop) {
        ++gate->asked;
        std::unique_lock<std::mutex> l(gate->lock);
        if (!gate->cv.wait_for(l, stop, std::chrono::seconds(20), [&] { return gate->open; })) {
            gate->stopped = stop.stop_requested();
            throw std::runtime_error("stopped");
        }
        return std::string("1");
    };
    auto openGate = [gate] {
        std::lock_guard<std::mutex> l(gate->lock);
        gate->open = true;
        gate->cv.notify_all();
    };
    struct Case {
        const char* name;
        bool changeFields;
        bool shown;
    } cases[] = {{"answer for the fields shown", false, true}, {"fields changed meanwhile", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig().SetEnableQR(0);
        ClientConfig().Save();
        gate->open = false;
        TLoginFrm d(nullptr, svc.Bundle(), HSL_ENG, "/nonexistent/ZtClient");
        d.FHttpGet = slowGet;
        d.edtIp->setText("127.0.0.1");
        d.edtPort->setText("8080");
        d.CheckQrSignInOffer();  // returns while the server has not answered
        EXPECT_TRUE(d.QrOfferChecking());
        if (c.changeFields) d.edtPort->setText("8081");
        openGate();
        EXPECT_TRUE(RunUntil([&] { return !d.QrOfferChecking(); }));
        EXPECT_EQ(d.plQR->isVisibleTo(&d), c.shown);
        EXPECT_EQ(TClientConfigX().EnableQR(), c.shown ? 1 : 0);
    }

    // Closed while the server is silent: the dialog goes at once and the question is stopped.
    ClientConfig().SetEnableQR(0);
    gate->open = false;
    {
        TLoginFrm d(nullptr, svc.Bundle(), HSL_ENG, "/nonexistent/ZtClient");
        d.FHttpGet = slowGet;
        d.edtIp->setText("127.0.0.1");
        d.edtPort->setText("8080");
        d.CheckQrSignInOffer();
        EXPECT_TRUE(d.QrOfferChecking());
    }
    EXPECT_TRUE(RunUntil([&] { return gate->stopped.load(); }, 5000));
}

TEST_F(SignInWindows, ServerAddressDialogRules) {
    const int before = server->Port();
    int deadPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        deadPort = probe.serverPort();
    }
    struct Case {
        QString ip, port;
        const char* shown;  // the message shown
        const char* kind;
        bool closes;
        std::string storedHost;
        int storedPort;
    } cases[] = {
        {"127.0.0.1", "abc", "输入的端口错误，重新输入！", "error", false, "127.0.0.1", before},
        {"127.0.0.1", "0", "输入的端口错误，重新输入！", "error", false, "127.0.0.1", before},
        {"127.0.0.1", QString::number(deadPort), "连接服务器失败！", "error", true, "127.0.0.1", before},
        {"  127.0.0.1  ", QString::number(before), "成功连接服务器！", "info", true, "127.0.0.1", before},
    };
    for (const auto& c : cases) {
        svc.Log.clear();
        TSetServerHostFrm d(nullptr, svc.Bundle(), HSL_CN);
        EXPECT_EQ(d.edtIp->text(), Q(server->Host()));
        d.show();
        d.edtIp->setText(c.ip);
        d.edtPort->setText(c.port);
        uikit::FindByName<QPushButton>(&d, "保存设置")->click();
        ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }, 20000)) << c.port.toStdString();
        ASSERT_EQ(svc.Log.size(), 1u) << c.port.toStdString();
        EXPECT_EQ(svc.Log[0].Kind, c.kind);
        EXPECT_EQ(svc.Log[0].Caption, "提示");
        EXPECT_EQ(svc.Log[0].Text, c.shown);
        EXPECT_EQ(d.isVisible(), !c.closes) << c.port.toStdString();
        TClientConfigX saved;
        EXPECT_EQ(saved.ServerHost(), c.storedHost);
        EXPECT_EQ(saved.ServerPort(), c.storedPort);
    }
    // A new address is stored trimmed once it answers; the test button stores nothing.
    ClientConfig().SetServerHost("old.invalid");
    ClientConfig().Save();
    TSetServerHostFrm d(nullptr, svc.Bundle(), HSL_ENG);
    d.edtIp->setText(" 127.0.0.1 ");
    d.edtPort->setText(QString::number(before));
    svc.Log.clear();
    test::JobWatch jobs;
    uikit::FindByName<QPushButton>(&d, "Connection test")->click();
    ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }, 20000));
    EXPECT_EQ(svc.Texts("info"), std::vector<std::string>{"Connected to server successfully! "});
    EXPECT_EQ(TClientConfigX().ServerHost(), "old.invalid");
    EXPECT_EQ(d.edtIp->text(), "127.0.0.1");
    d.bbtSave->click();
    ASSERT_TRUE(RunUntil([&] { return svc.Log.size() == 2; }, 20000));
    EXPECT_EQ(TClientConfigX().ServerHost(), "127.0.0.1");
    EXPECT_EQ(jobs.Names(), (std::vector<std::string>{"server address test", "server address test"}));
    EXPECT_TRUE(jobs.OnUiThread().empty());
}

// A server that takes the connection but never answers: while the test waits the dialog stays
// usable, its test and save buttons wait, and Cancel closes it; the late outcome shows nothing and
// stores nothing.
TEST_F(SignInWindows, ServerAddressTestCanBeCancelled) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    ClientConfig().SetServerHost("old.invalid");
    ClientConfig().Save();
    svc.Log.clear();
    {
        TSetServerHostFrm d(nullptr, svc.Bundle(), HSL_ENG);
        d.show();
        d.edtIp->setText("127.0.0.1");
        d.edtPort->setText(QString::number(silent.serverPort()));
        d.bbtSave->click();
        EXPECT_TRUE(d.Testing());
        EXPECT_FALSE(d.bbtConnect->isEnabled());
        EXPECT_FALSE(d.bbtSave->isEnabled());
        EXPECT_TRUE(d.BitBtn1->isEnabled());
        d.bbtSave->click();  // waits: no second test
        QCoreApplication::processEvents();
        d.BitBtn1->click();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Rejected);
        RunUntil([] { return false; }, 300);
        EXPECT_TRUE(svc.Log.empty());
    }
    EXPECT_EQ(TClientConfigX().ServerHost(), "old.invalid");
    EXPECT_TRUE(svc.Log.empty());
}

// A TLS server met for the first time: the connection test asks once, showing the server's key;
// trusting it stores the key and the test then succeeds; declining stores nothing.
TEST_F(SignInWindows, UnknownCertificateIsAskedAboutOnce) {
    struct Case {
        THS_Language lang;
        const char* title;
        const char* button;  // pressed in the question
        const char* result;  // then shown
    } cases[] = {{HSL_CN, "服务器证书", "取消", "连接服务器失败！"},
                 {HSL_ENG, "Server certificate", "Trust", "Connected to server successfully! "}};
    for (const auto& c : cases) {
        test::ZtServerOptions o;
        o.tls = true;
        o.trustCertificate = false;
        test::ZtServerProcess tls(o);
        ASSERT_TRUE(tls.Start()) << tls.Error();
        ClientConfig().SetIsSSL(true);
        ClientConfig().Save();
        TSetServerHostFrm d(nullptr, svc.Bundle(), c.lang);
        d.show();
        d.edtIp->setText(Q(tls.Host()));
        d.edtPort->setText(QString::number(tls.Port()));
        svc.Log.clear();
        QString shownKey, title;
        QStringList unnamed;
        auto asked = test::OnModal<TServerTrustFrm>([&](TServerTrustFrm* q) {
            title = q->windowTitle();
            shownKey = q->edtFingerprint->text();
            unnamed = uikit::UnnamedControls(q);
            uikit::FindByName<QPushButton>(q, c.button)->click();
        });
        d.bbtConnect->click();
        ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }, 30000)) << c.button;
        EXPECT_TRUE(*asked) << c.button;
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(shownKey.toStdString(), tls.CertificatePin());
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        EXPECT_EQ(svc.Log.size(), 1u);
        if (!svc.Log.empty()) {
            EXPECT_EQ(svc.Log.back().Text, c.result);
        }
        const bool trusted = std::string(c.button) == "Trust";
        EXPECT_EQ(TTrustStore().Pin(tls.Host(), tls.Port()), trusted ? tls.CertificatePin() : "");
        if (trusted) {  // asked once: the next test connects without a question
            auto again = test::OnModal<TServerTrustFrm>([](TServerTrustFrm* q) { q->reject(); }, 2000);
            svc.Log.clear();
            d.bbtConnect->click();
            ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }, 30000));
            EXPECT_EQ(svc.Log.back().Text, c.result);
            EXPECT_FALSE(*again);
        }
    }
}

TEST_F(SignInWindows, QrSignInReadsTheFieldUntilItAppears) {
    const std::string token = DemoToken();
    FakePage* page = nullptr;
    TZedeVedLoginFrm d(nullptr, svc.Bundle(), [&](QWidget* parent) {
        page = new FakePage(parent);
        page->values = {std::nullopt, std::nullopt, Q(token)};
        return page;
    });
    EXPECT_EQ(d.size(), QSize(480, 480));
    QTimer::singleShot(20000, &d, &QDialog::reject);  // a safety net
    d.exec();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->navigated.toString().toStdString(), server->Url() + "/QRLogin?opr=page");
    EXPECT_TRUE(d.FIsLogin);
    EXPECT_EQ(page->reads, 3);
    TClientConfigX saved;
    EXPECT_EQ(saved.StartStyle(), SS_ACTIVTX);
    EXPECT_EQ(saved.UserName(), "Demo User");
    EXPECT_GT(saved.UserId(), 0);
    EXPECT_FALSE(saved.EncryptUserID().empty());
    EXPECT_TRUE(svc.Log.empty());

    // An "E:" result stops the polling and shows the page's message; the dialog stays.
    svc.Log.clear();
    FakePage* errPage = nullptr;
    TZedeVedLoginFrm e(nullptr, svc.Bundle(), [&](QWidget* parent) {
        errPage = new FakePage(parent);
        errPage->values = {QString("E:Wrong user name or password")};
        return errPage;
    });
    e.show();
    ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }, 10000));
    RunUntil([] { return false; }, 2000);  // more ticks would read again
    EXPECT_EQ(errPage->reads, 1);
    EXPECT_TRUE(e.isVisible());
    EXPECT_FALSE(e.FIsLogin);
    EXPECT_EQ(svc.Texts("error"), std::vector<std::string>{"Wrong user name or password"});
}

// Behind a slow link the dialog shows its waiting label at once and opens the page when the address
// comes; closed while the server has not answered, it goes at once and shows nothing afterwards.
TEST_F(SignInWindows, QrPageAddressIsAskedOffTheDialogThread) {
    bench::TLatencyProxy far(server->Port(), 3000);
    ClientConfig().SetServerPort(far.Port());
    ClientConfig().Save();
    const std::string farUrl = "http://" + server->Host() + ":" + std::to_string(far.Port());
    FakePage* page = nullptr;
    auto d = std::make_unique<TZedeVedLoginFrm>(nullptr, svc.Bundle(), [&](QWidget* parent) {
        page = new FakePage(parent);
        return page;
    });
    d->show();
    ASSERT_TRUE(RunUntil([&] { return d->FetchingAddress(); }));  // a request made here would be over
    EXPECT_TRUE(d->Label1->isVisible());
    EXPECT_FALSE(page->isVisible());
    ASSERT_TRUE(RunUntil([&] { return !d->FetchingAddress(); }, 30000));
    EXPECT_EQ(page->navigated.toString().toStdString(), farUrl + "/QRLogin?opr=page");
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(d->Label1->isVisible());
    EXPECT_TRUE(svc.Log.empty());

    d = std::make_unique<TZedeVedLoginFrm>(nullptr, svc.Bundle(), [&](QWidget* parent) {
        page = new FakePage(parent);
        return page;
    });
    d->show();
    ASSERT_TRUE(RunUntil([&] { return d->FetchingAddress(); }));
    QElapsedTimer clock;
    clock.start();
    d.reset();
    EXPECT_LT(clock.elapsed(), 1500);
    RunUntil([&] { return clock.elapsed() >= 4500; });  // the request would have ended meanwhile
    EXPECT_TRUE(svc.Log.empty());

    // No address (nothing listens): the same error as ever, once the request has failed.
    int deadPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        deadPort = probe.serverPort();
    }
    ClientConfig().SetServerPort(deadPort);
    TZedeVedLoginFrm e(nullptr, svc.Bundle(), [&](QWidget* parent) { return new FakePage(parent); });
    e.show();
    ASSERT_TRUE(RunUntil([&] { return !svc.Log.empty(); }));
    EXPECT_EQ(svc.Texts("error"), std::vector<std::string>{"得到扫码登录地址失败！"});
}

TEST_F(SignInWindows, QrSignInFromTheMainWindowIsForgottenAtExit) {
    const std::string token = DemoToken();
    test::ScriptedServices s;
    s.NowValue = NowDateTime();
    TQtWebActions actions;
    TRobotSignInBackend backend(HSL_CN);
    {
        TQARNClientFrm frm(actions, backend, s.Bundle());
        frm.Session().FLoginOver = true;  // no start-up sign-in here
        frm.SetQrPageFactory([&](QWidget* parent) {
            auto* p = new FakePage(parent);
            p->values = {Q(token)};
            return p;
        });
        frm.QrSignIn();
        EXPECT_TRUE(frm.IsSignedIn());
        EXPECT_EQ(frm.UserLine(), "    欢迎：Demo User");
        EXPECT_EQ(frm.CurrentWorkPage(), frm.WorkPage(TWorkPage::FileManager));
        EXPECT_EQ(TClientConfigX().StartStyle(), SS_ACTIVTX);
    }
    TClientConfigX after;  // the identity obtained by QR is not kept past the program's end
    EXPECT_EQ(after.StartStyle(), SS_NONE);
    EXPECT_EQ(after.UserId(), 0);
    EXPECT_EQ(after.EncryptUserID(), "");
}

// The real embedded browser on the server's QR page, approved the way a phone does it through the
// link the page shows: the page's poll then fills "usercode" and the dialog signs in.
TEST_F(SignInWindows, QrSignInThroughTheServersPageAfterApproval) {
    if (!uikit::ServerPageAvailable()) GTEST_SKIP() << uikit::ServerPageUnavailableReason().toStdString();
    TZedeVedLoginFrm d(nullptr, svc.Bundle());
    ASSERT_NE(d.WebBrowser1, nullptr);
    bool loaded = false;
    std::string approval;
    QObject::connect(d.WebBrowser1, &uikit::TPageView::LoadFinished, &d, [&](bool ok) {
        loaded = ok;
        if (!ok) return;
        d.WebBrowser1->Evaluate("document.getElementById('link').textContent", [&](QVariant link) {
            const std::string url = link.toString().toStdString();
            const test::WireTarget t{server->Host(), server->Port()};
            // A wrong password first: the page keeps waiting.
            EXPECT_NE(test::WireApproveQr(t, url, "demo", "wrong").body.find("Wrong user name or password"),
                      std::string::npos);
            approval = test::WireApproveQr(t, url, "demo", "demo").body;
        });
    });
    QTimer::singleShot(60000, &d, &QDialog::reject);  // a safety net
    d.exec();
    EXPECT_TRUE(loaded);
    EXPECT_NE(approval.find("Approved"), std::string::npos) << approval;
    EXPECT_TRUE(d.FIsLogin) << (svc.Log.empty() ? "" : svc.Log[0].Text);
    EXPECT_EQ(TClientConfigX().UserName(), "Demo User");
}

}  // namespace
}  // namespace zt
