// The capture window, its upload dialog and the clipboard-files window under the offscreen platform.
#include <gtest/gtest.h>

#include <QToolBar>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <future>

#include "../capture/fakes.h"
#include "capture/ui/twain_upload_frm.h"
#include "capture/ui/twain_xe_frm.h"
#include "capture/ui/upload_drag_files_frm.h"
#include "common/clientconfig.h"
#include "job_watch.h"
#include "scripted_services.h"
#include "temp_env.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

QApplication& CaptureApp() { return test::TestApp(); }

// A scanner that gives a fixed number of pages, each a different grey.
class FakeScanner : public TScannerBackend {
public:
    int Pages = 3;
    std::vector<TScannerDevice> Devices() override { return {{"fake:0", "Fake scanner"}}; }
    bool ReadSettings(const std::string&, TScanSettings& out, std::string&) override {
        out = {};
        return true;
    }
    int Scan(const std::string&, const TScanSettings&, const std::function<void(TImage24&&)>& onPage,
             const std::atomic<bool>&, std::string&) override {
        for (int i = 0; i < Pages; ++i) onPage(TImage24(60 + i, 40, {static_cast<uint8_t>(10 * i), 0, 0}));
        return Pages;
    }
};

// Hands each dialog a remote that reports to one recorder.
class ForwardRemote : public TUploadRemote {
public:
    explicit ForwardRemote(test::CaptureRemoteFake& to) : To(to) {}
    uint8_t UploadFile(int32_t o, int64_t f, const TTidyFile& file, int64_t& key) override {
        return To.UploadFile(o, f, file, key);
    }
    std::string LastError() override { return To.LastError(); }
    std::string HttpGet(const std::string& url) override { return To.HttpGet(url); }
    test::CaptureRemoteFake& To;
};

// The limit is for a fault that never ends; a busy machine may take seconds for a scan or an upload.
template <class Pred>
bool WaitFor(Pred done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureApp();
        RecreateClientConfig();
    }
    void TearDown() override { RecreateClientConfig(); }

    TCaptureDeps Deps(bool scanner, bool camera, bool mark) {
        TCaptureDeps d;
        if (scanner) d.Scanner = std::make_unique<FakeScanner>();
        auto cam = std::make_unique<test::CaptureCameraFake>();
        if (!camera) cam->List.clear();
        d.Camera = std::move(cam);
        d.LoadMark = [mark](TImage24& m) {
            if (mark) m = TImage24(8, 8, {0, 0, 0});
            return mark;
        };
        d.MakeRemote = [this] { return std::make_unique<ForwardRemote>(remote); };
        d.RunDialog = [this](TTwainUploadFrm& dlg) { dialogScript(dlg); };
        d.Folder = pages.path();
        return d;
    }

    test::XdgSandbox xdg;
    test::TempDir pages;
    test::ScriptedServices svc;
    test::CaptureRemoteFake remote;
    std::function<void(TTwainUploadFrm&)> dialogScript = [](TTwainUploadFrm&) {};
    test::JobWatch jobs;
};

// Whether the window's tool bar shows a separator as its last item.
bool EndsWithSeparator(QWidget& frm) {
    QToolBar* bar = frm.findChild<QToolBar*>();
    if (!bar) return false;
    const QList<QAction*> actions = bar->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if ((*it)->isVisible()) return (*it)->isSeparator();
    return false;
}

TEST_F(CaptureWindow, ScannedPagesPageAndUploadAsNumberedJpegs) {
    TTwainXeFrm frm(svc.Bundle(), HSL_ENG, Deps(true, false, true), nullptr);
    frm.ArcId = 0;
    frm.UploadOwnerId = 2;
    frm.UploadFolderId = 9;
    frm.show();
    // The watermark button is there once the mark has come, waiting for a page.
    ASSERT_TRUE(WaitFor([&] { return frm.WatermarkButton()->isVisible(); }));
    EXPECT_FALSE(frm.WatermarkButton()->isEnabled());
    EXPECT_FALSE(frm.UpButton()->isVisible());
    auto* showUI = uikit::FindByName<QCheckBox>(&frm, "With Dialog");
    ASSERT_NE(showUI, nullptr);
    showUI->setChecked(false);

    // One source and none selected: the start button uses it.
    auto* acquire = uikit::FindByName<QPushButton>(&frm, "Acquire");
    ASSERT_NE(acquire, nullptr);
    acquire->click();
    ASSERT_TRUE(WaitFor([&] { return frm.Session().Pages().Count() == 3 && !frm.Session().Scanning(); }));
    frm.Session().JoinScan();
    EXPECT_EQ(frm.SourceBox()->currentIndex(), 0);
    // The tool bar lays its buttons out when events run.
    EXPECT_TRUE(WaitFor([&] { return frm.UpButton()->isVisible(); }));
    EXPECT_FALSE(EndsWithSeparator(frm)) << "a scanner has no frame sizes after its separator";
    EXPECT_TRUE(frm.DownButton()->isVisible());
    EXPECT_FALSE(frm.UpButton()->isEnabled());
    EXPECT_EQ(frm.Picture()->pixmap().width(), 60);
    frm.DownButton()->click();
    frm.DownButton()->click();
    EXPECT_EQ(frm.Session().Pages().Index(), 2);
    EXPECT_FALSE(frm.DownButton()->isEnabled());
    EXPECT_EQ(frm.Picture()->pixmap().width(), 62);
    frm.UpButton()->click();
    EXPECT_EQ(frm.Session().Pages().Index(), 1);

    // Watermark: the button's caption shows its state.
    frm.WatermarkButton()->click();
    EXPECT_EQ(frm.WatermarkButton()->text(), "Original");
    frm.WatermarkButton()->click();
    EXPECT_EQ(frm.WatermarkButton()->text(), "Watermark");

    // An empty name shows its text and sends nothing; then a name uploads every page.
    dialogScript = [](TTwainUploadFrm& dlg) {
        dlg.NameEdit()->setText("   ");
        dlg.UploadButton()->click();
        EXPECT_FALSE(dlg.IsOver());
        dlg.NameEdit()->setText("Scan.JPG");
        dlg.UploadButton()->click();
        EXPECT_TRUE(WaitFor([&] { return dlg.IsOver(); }));  // the upload is a job
    };
    const std::string keys = frm.Upload();
    EXPECT_EQ(keys, "100,101,102");
    EXPECT_EQ(jobs.Names(), (std::vector<std::string>{"watermark", "capture upload"}));
    EXPECT_TRUE(jobs.OnUiThread().empty());
    EXPECT_EQ(svc.Texts("info"), (std::vector<std::string>{"Please input file name!"}));
    ASSERT_EQ(remote.Uploads.size(), 3u);
    EXPECT_EQ(fs::path(remote.Uploads[0].Path).filename(), "Scan_1.jpg");
    EXPECT_EQ(remote.Uploads[2].Owner, 2);
    EXPECT_EQ(remote.Uploads[2].Folder, 9);
    EXPECT_TRUE(remote.Gets.empty());
    for (const auto& u : remote.Uploads) EXPECT_FALSE(fs::exists(u.Path));
    // The page list is emptied; a second upload has nothing to send.
    EXPECT_EQ(frm.Session().Pages().Count(), 0u);
    EXPECT_EQ(frm.Upload(), "");
    EXPECT_EQ(svc.Texts("info").back(), "没有扫描文件，请先扫描文件");
}

TEST_F(CaptureWindow, NoSourceAndNoWatermark) {
    for (THS_Language lang : {HSL_ENG, HSL_CN}) {
        svc.Log.clear();
        TTwainXeFrm frm(svc.Bundle(), lang, Deps(false, false, false), nullptr);
        frm.show();
        ASSERT_TRUE(WaitFor([&] { return !frm.Session().FetchingWatermark(); }));
        EXPECT_FALSE(frm.WatermarkButton()->isVisible());
        // The empty source box says that nothing was found, before anyone presses Acquire.
        QStringList boxes;
        for (auto* box : frm.findChildren<QComboBox*>()) boxes << box->placeholderText();
        EXPECT_TRUE(boxes.contains(QString::fromStdString(lang == HSL_CN ? "没有发现扫描仪" : "No scanner found")))
            << boxes.join("|").toStdString();
        frm.Acquire();
        EXPECT_EQ(svc.Texts("info"),
                  (std::vector<std::string>{lang == HSL_CN ? "没有发现扫描仪" : "No scanner found"}));
        EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
    }
}

// The watermark comes from a server that answers late: the window opens at once without its button,
// the answer shows it (ready for the pages taken meanwhile), and a window that ends while the answer
// is still out does not wait for it.
TEST_F(CaptureWindow, WatermarkFromASlowServerComesAfterTheWindowOpens) {
    auto slowMark = [](std::shared_future<void> answer) {
        return [answer](TImage24& m) {
            answer.wait_for(std::chrono::seconds(30));  // the server's delay
            m = TImage24(8, 8, {0, 0, 0});
            return true;
        };
    };
    auto gate = std::make_shared<std::promise<void>>();
    TCaptureDeps deps = Deps(true, false, false);
    deps.LoadMark = slowMark(gate->get_future().share());
    QElapsedTimer clock;
    clock.start();
    auto frm = std::make_unique<TTwainXeFrm>(svc.Bundle(), HSL_ENG, std::move(deps), nullptr);
    frm->show();
    EXPECT_LT(clock.elapsed(), 15000);  // the window did not wait out the server's 30 s
    EXPECT_TRUE(frm->Session().FetchingWatermark());
    EXPECT_FALSE(frm->WatermarkButton()->isVisible());
    uikit::FindByName<QCheckBox>(frm.get(), "With Dialog")->setChecked(false);
    uikit::FindByName<QPushButton>(frm.get(), "Acquire")->click();
    ASSERT_TRUE(WaitFor([&] { return frm->Session().Pages().Count() == 3 && !frm->Session().Scanning(); }));
    frm->Session().JoinScan();
    EXPECT_FALSE(frm->WatermarkButton()->isVisible());
    gate->set_value();
    ASSERT_TRUE(WaitFor([&] { return frm->WatermarkButton()->isVisible(); }));
    EXPECT_TRUE(frm->WatermarkButton()->isEnabled());
    EXPECT_TRUE(frm->Session().HasWatermark());
    EXPECT_TRUE(jobs.OnUiThread().empty());

    auto never = std::make_shared<std::promise<void>>();
    deps = Deps(false, false, false);
    deps.LoadMark = slowMark(never->get_future().share());
    frm = std::make_unique<TTwainXeFrm>(svc.Bundle(), HSL_ENG, std::move(deps), nullptr);
    frm->show();
    ASSERT_TRUE(frm->Session().FetchingWatermark());
    clock.restart();
    frm.reset();
    EXPECT_LT(clock.elapsed(), 15000);
    never->set_value();
}

TEST_F(CaptureWindow, CameraGivesOnePageAndStopsWhileHidden) {
    TTwainXeFrm frm(svc.Bundle(), HSL_ENG, Deps(true, true, false), nullptr);
    frm.show();
    ASSERT_EQ(frm.SourceBox()->count(), 2);
    // Two sources, none chosen.
    frm.Acquire();
    EXPECT_EQ(svc.Texts("info"), (std::vector<std::string>{"Select a scanner"}));
    frm.SourceBox()->setCurrentIndex(1);
    emit frm.SourceBox()->activated(1);
    EXPECT_TRUE(frm.Session().Live());
    QCoreApplication::processEvents();
    auto* pause = uikit::FindByName<QToolButton>(&frm, "Pause");
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->isVisible());
    pause->click();
    EXPECT_EQ(frm.Session().Pages().Count(), 1u);
    EXPECT_FALSE(frm.Picture()->pixmap().isNull());
    // Live again, then hidden: the camera must not run behind a hidden window.
    pause->click();
    ASSERT_TRUE(frm.Session().Live());
    frm.hide();
    EXPECT_FALSE(frm.Session().Live());
    frm.show();
    EXPECT_TRUE(frm.Session().Live());
    // Upload from the live camera: the frame of that moment, one page.
    dialogScript = [](TTwainUploadFrm& dlg) {
        dlg.NameEdit()->setText("photo");
        dlg.UploadButton()->click();
        EXPECT_TRUE(WaitFor([&] { return dlg.IsOver(); }));
    };
    frm.ArcId = 5;
    EXPECT_EQ(frm.Upload(), "100");
    ASSERT_EQ(remote.Uploads.size(), 1u);
    EXPECT_EQ(fs::path(remote.Uploads[0].Path).filename(), "photo.jpg");
    EXPECT_EQ(remote.Gets.size(), 1u);
    EXPECT_TRUE(frm.Session().Live());
}

TEST_F(CaptureWindow, ClipboardFilesAndTextOnTheClipboard) {
    test::TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("gone.txt"), c = dir.file("c.txt");
    std::ofstream(a) << "aaa";
    std::ofstream(c) << "ccc";
    TUploadDragFilesFrm frm(svc.Bundle(), HSL_ENG, std::make_unique<ForwardRemote>(remote), nullptr);
    frm.SetDestination(2, -1);
    frm.show();
    EXPECT_EQ(frm.windowTitle(), "Upload Clipboard Files");

    QGuiApplication::clipboard()->setText("just text");
    TQtClipboardFiles clip;
    frm.Uplad(clip);
    EXPECT_EQ(svc.Texts("info").size(), 1u);
    EXPECT_NE(svc.Texts("info")[0].find("file manager"), std::string::npos);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(remote.Uploads.empty());

    auto* mime = new QMimeData;
    mime->setData("x-special/gnome-copied-files",
                  QByteArray::fromStdString("copy\nfile://" + a + "\nfile://" + b + "\nfile://" + c));
    QGuiApplication::clipboard()->setMimeData(mime);
    frm.Uplad(clip);
    ASSERT_TRUE(WaitFor([&] { return !frm.Running(); }));
    EXPECT_EQ(jobs.Names(), std::vector<std::string>{"clipboard upload"});
    EXPECT_TRUE(jobs.OnUiThread().empty());
    EXPECT_EQ(frm.Log()->toPlainText().toStdString(),
              a + "\n" + b + "  --  Upload failed error: The size of uploaded file cannot be 0 !\n" + c);
    EXPECT_EQ(frm.CountLabel()->text().toStdString(), "There are 3 files, has completed 3, Upload Failed number: 1");
    EXPECT_EQ(frm.CurrentLabel()->text().toStdString(), "Current: " + c + "(1 K)");
    EXPECT_EQ(frm.Bar()->value(), frm.Bar()->maximum());  // "3 of 3" with a full bar, not an empty one
    EXPECT_EQ(remote.Uploads.size(), 2u);
    EXPECT_EQ(remote.Uploads[0].Folder, -1);
    const QMimeData* left = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!left || left->formats().isEmpty());
    EXPECT_TRUE(uikit::UnnamedControls(&frm).isEmpty()) << uikit::UnnamedControls(&frm).join("\n").toStdString();
}

}  // namespace
}  // namespace zt
