// The capture windows: the capture window with scanned pages, its upload dialog, the scanner options
// dialog and the clipboard-files window with a finished run.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "capture/ui/scan_options_dlg.h"
#include "capture/ui/twain_upload_frm.h"
#include "capture/ui/twain_xe_frm.h"
#include "capture/ui/upload_drag_files_frm.h"
#include "shots.h"
#include "uikit/ui/uikit.h"

namespace {

using namespace zt;

// A sheet of paper with lines of "text".
TImage24 Sheet(int n) {
    // A 620 by 820 off-white page with dark bars 8 pixels tall every 26 rows. Page n starts 4n
    // rows lower, so the pages differ. Each bar ends at 560 - (y % 120), which makes the line ends
    // ragged: for n = 0, the first bar at y = 80 ends at x = 480, and the next at y = 106 ends at
    // 454.
    TImage24 img(620, 820, {250, 250, 248});
    for (int y = 80 + n * 4; y < 760; y += 26)
        for (int x = 60; x < 560 - (y % 120); ++x)
            for (int t = 0; t < 8; ++t) img.Set(x, y + t, {70, 70, 80});
    return img;
}

// A scanner with one device and fixed settings. Scan hands three generated pages to onPage and
// returns 3, and it does not look at its stop flag.
class ShotScanner : public TScannerBackend {
public:
    std::vector<TScannerDevice> Devices() override { return {{"demo:0", "Flatbed Scanner 2400"}}; }
    bool ReadSettings(const std::string&, TScanSettings& out, std::string&) override {
        // The first three lists are the choices; each of the last three values is an entry of the
        // matching list.
        out = {{"Flatbed", "Automatic Document Feeder"},
               {"Color", "Gray", "Lineart"},
               {"150", "300", "600"},
               "Automatic Document Feeder",
               "Color",
               "300"};
        return true;
    }
    int Scan(const std::string&, const TScanSettings&, const std::function<void(TImage24&&)>& onPage,
             const std::atomic<bool>&, std::string&) override {
        for (int i = 0; i < 3; ++i) onPage(Sheet(i));
        return 3;
    }
};

// An upload remote that does no network work: UploadFile sets key to 0 and returns 0, and the text
// calls return empty strings.
class NoRemote : public TUploadRemote {
public:
    uint8_t UploadFile(int32_t, int64_t, const TTidyFile&, int64_t& key) override {
        key = 0;
        return 0;
    }
    std::string LastError() override { return ""; }
    std::string HttpGet(const std::string&) override { return ""; }
};

// A camera whose picture is a soft gradient with a dark "document" in the middle.
class ShotCamera : public TCameraSource {
public:
    // Start and Stop set On, and Running reports it.
    bool On = false;
    std::vector<TCameraDevice> Devices() override { return {{"/dev/video0", "USB Camera"}}; }
    bool Start(const std::string&) override { return On = true; }
    void Stop() override { On = false; }
    bool Running() const override { return On; }
    std::vector<std::string> FrameSizes() override { return {"640*480", "1280*720", "1920*1080"}; }
    bool SetFrameSize(const std::string&) override { return true; }
    // Each frame is 1280 by 720. The rectangle from x 401 to 879 and y 81 to 639 is near-white;
    // elsewhere g = 90 + y / 8 runs from 90 to 179, so g + 30 stays at most 209 and fits in a
    // byte.
    bool Frame(TImage24& out) override {
        out = TImage24(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                const bool paper = x > 400 && x < 880 && y > 80 && y < 640;
                const uint8_t g = static_cast<uint8_t>(90 + y / 8);
                out.Set(
                    x, y,
                    paper ? TRgb{240, 240, 235} : TRgb{g, static_cast<uint8_t>(g + 10), static_cast<uint8_t>(g + 30)});
            }
        return true;
    }
};

}  // namespace

ZT_SHOT("capture_camera", [](zt::shots::TShotContext& c) -> QWidget* {
    TCaptureDeps d;
    d.Scanner = std::make_unique<ShotScanner>();
    d.Camera = std::make_unique<ShotCamera>();
    d.Folder = c.OutDir;
    auto* w = new TTwainXeFrm({}, c.Lang, std::move(d), nullptr);
    w->ShowUploadPanel();
    // setCurrentIndex alone does not emit activated, so the signal is emitted as well, to make the
    // window react as if a user had picked the second source.
    w->SourceBox()->setCurrentIndex(1);
    emit w->SourceBox()->activated(1);
    return w;
});

ZT_SHOT("capture_window", [](zt::shots::TShotContext& c) -> QWidget* {
    TCaptureDeps d;
    d.Scanner = std::make_unique<ShotScanner>();
    // The mark loader hands over a 40 by 40 black image and reports success.
    d.LoadMark = [](TImage24& m) {
        m = TImage24(40, 40, {0, 0, 0});
        return true;
    };
    d.Folder = c.OutDir;
    auto* w = new TTwainXeFrm({}, c.Lang, std::move(d), nullptr);
    // The checkbox is found by its caption in the current language. Unchecking it lets Acquire
    // scan without opening a dialog.
    if (auto* box = uikit::FindByName<QCheckBox>(w, c.Lang == HSL_CN ? "扫描对话框" : "With Dialog"))
        box->setChecked(false);
    w->ShowUploadPanel();
    w->Acquire();
    // The window is returned only after its watermark fetch has finished.
    zt::shots::RunUntil([w] { return !w->Session().FetchingWatermark(); });
    return w;
});

ZT_SHOT("capture_upload_dialog", [](zt::shots::TShotContext& c) -> QWidget* {
    auto* d = new TTwainUploadFrm({}, c.Lang, std::make_unique<NoRemote>(), {"/tmp/a.bmp"}, 2, 3, nullptr);
    d->NameEdit()->setText(c.Lang == HSL_CN ? "合同扫描件" : "Contract scan");
    d->HintLabel()->setText(uikit::Q(TCaptureTexts(c.Lang).DlgUploading));
    return d;
});

ZT_SHOT("capture_scan_options", [](zt::shots::TShotContext& c) -> QWidget* {
    TScanSettings s;
    // ReadSettings needs a string for its error text. A temporary from make_unique serves and is
    // freed at the end of the statement.
    ShotScanner().ReadSettings("", s, *std::make_unique<std::string>());
    return new TScanOptionsDlg(c.Lang, s, nullptr);
});

ZT_SHOT("capture_clipboard_files", [](zt::shots::TShotContext& c) -> QWidget* {
    auto* w = new TUploadDragFilesFrm({}, c.Lang, std::make_unique<NoRemote>(), nullptr);
    const TClipboardTexts t(c.Lang);
    // The texts come from TClipboardTexts in the shot's language: the current file, a count of 3
    // of 3 with one error, and a log whose second line reports the zero-size file.
    w->ShowFileStart(t.CurrentFile + "/home/demo/Documents/report.pdf(129 K)");
    w->ShowFileDone(t.Count(3, 3) + ", " + t.ErrorNum + "1");
    w->Log()->appendPlainText("/home/demo/Documents/plan.docx");
    w->Log()->appendPlainText(uikit::Q("/home/demo/Documents/empty.txt  --  " + t.UploadErr + t.SizeIsZero));
    w->Log()->appendPlainText("/home/demo/Documents/report.pdf");
    return w;
});
