// Preview windows against ztserver: the PDF view and its locks, printing and the print log, the
// Office view through LibreOffice, the mail view with its attachment right and its printing, and the
// views of the view table: LibreOffice imports, Ghostscript, compiled help, caj2pdf, pictures, text,
// and the notice with its way out.
#include <gtest/gtest.h>

#include <poppler-qt6.h>
#include <zip.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "../preview/mail_fixture.h"
#include "../preview/view_fixtures.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/tidyfile.h"
#include "common/unicode.h"
#include "job_watch.h"
#include "mainwin_support.h"
#include "preview/preview_select.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/preview_open.h"
#include "preview/ui/view_preview_frm.h"
#include "preview/viewer_table.h"
#include "protocol/robot_client.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

#include "../../bench/latency_proxy.h"

namespace zt {
namespace {

using test::RunUntil;

QApplication& PreviewApp() { return test::TestApp(); }

// Counts what reaches it; a child of a locked window is locked too.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    int Keys = 0, Menus = 0, RightClicks = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++Keys; }
    void contextMenuEvent(QContextMenuEvent*) override { ++Menus; }
    void mousePressEvent(QMouseEvent* e) override { RightClicks += e->button() == Qt::RightButton; }
};

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
}

void MakePdf(const std::string& path, int pages) {
    QPdfWriter writer(uikit::Q(path));
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i) writer.newPage();
        p.drawText(200, 400, QString("Page %1").arg(i + 1));
    }
}

int PdfPages(const std::string& path) {
    auto doc = Poppler::Document::load(uikit::Q(path));
    return doc ? doc->numPages() : -1;
}

// A one-page drawing in the newer Visio package format (LibreOffice reads it but cannot write it).
void MakeVsdx(const std::string& path) {
    static const std::pair<const char*, const char*> parts[] = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/visio/document.xml\" ContentType=\"application/vnd.ms-visio.drawing.main+xml\"/>"
         "<Override PartName=\"/visio/pages/pages.xml\" ContentType=\"application/vnd.ms-visio.pages+xml\"/>"
         "<Override PartName=\"/visio/pages/page1.xml\" ContentType=\"application/vnd.ms-visio.page+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/visio/2010/"
         "relationships/document\" Target=\"visio/document.xml\"/></Relationships>"},
        {"visio/document.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><VisioDocument xmlns=\"http://schemas.microsoft.com/office/visio/"
         "2012/main\"/>"},
        {"visio/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/visio/2010/"
         "relationships/pages\" Target=\"pages/pages.xml\"/></Relationships>"},
        {"visio/pages/pages.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Pages xmlns=\"http://schemas.microsoft.com/office/visio/2012/"
         "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><Page ID=\"0\" "
         "Name=\"Page-1\"><PageSheet><Cell N=\"PageWidth\" V=\"8.5\"/><Cell N=\"PageHeight\" V=\"11\"/>"
         "</PageSheet><Rel r:id=\"rId1\"/></Page></Pages>"},
        {"visio/pages/_rels/pages.xml.rels",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/visio/2010/"
         "relationships/page\" Target=\"page1.xml\"/></Relationships>"},
        {"visio/pages/page1.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><PageContents xmlns=\"http://schemas.microsoft.com/office/visio/"
         "2012/main\"><Shapes><Shape ID=\"1\" Type=\"Shape\"><Cell N=\"PinX\" V=\"4\"/><Cell N=\"PinY\" V=\"5\"/>"
         "<Cell N=\"Width\" V=\"2\"/><Cell N=\"Height\" V=\"1\"/><Cell N=\"LocPinX\" V=\"1\"/><Cell "
         "N=\"LocPinY\" V=\"0.5\"/><Section N=\"Geometry\" IX=\"0\"><Row T=\"MoveTo\" IX=\"1\"><Cell N=\"X\" "
         "V=\"0\"/><Cell N=\"Y\" V=\"0\"/></Row><Row T=\"LineTo\" IX=\"2\"><Cell N=\"X\" V=\"2\"/><Cell "
         "N=\"Y\" V=\"1\"/></Row></Section><Text>Box</Text></Shape></Shapes></PageContents>"},
    };
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, text] : parts) {
        zip_source_t* src = zip_source_buffer(z, text, strlen(text), 0);
        ASSERT_GE(zip_file_add(z, name, src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

class PreviewWindows : public ::testing::Test {
protected:
    void SetUp() override {
        PreviewApp();
        server_ = std::make_unique<test::ZtServerProcess>(true);
        ASSERT_TRUE(server_->Start()) << server_->Error();
        sandbox_ = std::make_unique<test::ZtClientSandbox>(*server_);
        ASSERT_TRUE(sandbox_->SignIn("demo", "demo"));
        hint_ = std::make_unique<TPreViewHint>(HSL_ENG);
    }
    int64_t Upload(const std::string& local) {
        std::string xml;
        MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
        auto at = xml.find("><Path>Projects</Path>");
        int64_t folder = std::stoll(xml.substr(xml.rfind("Id=\"", at) + 4));
        int64_t key = 0;
        EXPECT_EQ(MakeRobotClientFromConfig()->UploadFile(2, "", key, MakeLocalTidyFile(local), folder), 3);
        return key;
    }
    std::string Local(const std::string& name) { return sandbox_->Home().home() + "/" + name; }
    TPreviewContext Context() {
        TPreviewContext ctx = TPreviewContext::FromConfig();
        ctx.Prompt = &services_;
        ctx.Hint = hint_.get();
        return ctx;
    }
    template <class W>
    std::unique_ptr<W> Open(int64_t key, const std::string& name, const std::string& params,
                            TViewerProbe* probe = nullptr) {
        TPreviewContext ctx = Context();
        ctx.Probe = probe;
        std::string msg;
        auto w = OpenPreviewWindow(ctx, key, -1, name, params, msg);
        EXPECT_EQ(msg, "");
        auto* typed = dynamic_cast<W*>(w.get());
        EXPECT_NE(typed, nullptr) << name;
        if (!typed) return nullptr;
        w.release();
        Watch(typed);
        EXPECT_TRUE(WaitDownloaded(*typed)) << name;
        return std::unique_ptr<W>(typed);
    }
    // Records the window's Loaded from now on: a window may say so while the test still waits for
    // its download.
    void Watch(TPreviewBaseFrm* w) {
        auto said = std::make_shared<std::optional<bool>>();
        loaded_[w] = said;
        QObject::connect(w, &TPreviewBaseFrm::Loaded, w, [said](bool ok) { *said = ok; });
        QObject::connect(w, &QObject::destroyed, [this, w] { loaded_.erase(w); });
    }
    // Runs events until the window's download job has ended (its document is then shown, or on its
    // way through a conversion); false when it does not end within ms.
    static bool WaitDownloaded(TPreviewBaseFrm& w, int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (w.Downloading() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !w.Downloading();
    }
    // Waits for the window's Loaded signal; false when it says so or does not come in time.
    bool WaitLoaded(TPreviewBaseFrm& w, int ms) {
        if (!loaded_.count(&w)) Watch(&w);
        std::shared_ptr<std::optional<bool>> said = loaded_[&w];
        QElapsedTimer t;
        t.start();
        while (!said->has_value() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool ok = said->value_or(false);
        said->reset();
        return ok;
    }
    // Until the notice's details job has shown its answer (true) or ms pass.
    static bool WaitDetails(TNoticePanel& panel, int ms) {
        if (!panel.FetchingDetails()) return true;
        QEventLoop loop;
        QObject::connect(&panel, &TNoticePanel::DetailsShown, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return !panel.FetchingDetails();
    }
    std::string Logs() {
        std::string text;
        MakeRobotClientFromConfig()->GetLogs("", text);
        return text;
    }
    // The print records in the server's log, once there are at least n of them (the records are
    // sent by jobs) or 20 s have passed.
    int PrintRecords(int n) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const std::string logs = Logs();
            int count = 0;
            for (size_t p = logs.find("*print\r\n"); p != std::string::npos; p = logs.find("*print\r\n", p + 1))
                ++count;
            if (count >= n || t.elapsed() > 20000) return count;
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    std::vector<std::string> TempFiles() {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(GetTempFolder())) out.push_back(e.path().filename());
        return out;
    }

    std::unique_ptr<test::ZtServerProcess> server_;
    std::unique_ptr<test::ZtClientSandbox> sandbox_;
    std::unique_ptr<TPreViewHint> hint_;
    test::ScriptedServices services_;
    std::map<const TPreviewBaseFrm*, std::shared_ptr<std::optional<bool>>> loaded_;
};

TEST_F(PreviewWindows, ReadOnlyPdfShowsEveryPageLockedAndLeavesNoFile) {
    MakePdf(Local("three.pdf"), 3);
    int64_t key = Upload(Local("three.pdf"));
    auto w = Open<TPdfPreviewFrm>(key, "three.pdf", "Readonly=True,CanPrint=False");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "three.pdf");  // the document's name, not the temporary file's
    EXPECT_EQ(w->PageView()->PageCount(), 3);
    EXPECT_EQ(w->PageBoxText(), "1 / 3");
    EXPECT_TRUE(TempFiles().empty()) << TempFiles()[0];  // read into memory and deleted
    QApplication::processEvents();
    QWidget* print = uikit::FindByName(w.get(), "Print");
    ASSERT_NE(print, nullptr);
    EXPECT_FALSE(print->isVisible());
    w->GoToPage(3);
    EXPECT_EQ(w->CurrentPage(), 3);
    EXPECT_EQ(w->PageBoxText(), "3 / 3");

    auto* probe = new Probe(w->Scroller()->viewport());  // added later: locked all the same
    Key(probe, Qt::Key_P, Qt::ControlModifier);
    Key(probe, Qt::Key_F5);
    Key(probe, Qt::Key_C, Qt::ControlModifier);  // copying is not allowed
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(2, 2), probe->mapToGlobal(QPointF(2, 2)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(probe, &right);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(1, 1), probe->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(probe, &menu);
    EXPECT_EQ(probe->Keys + probe->Menus + probe->RightClicks, 0);
    Key(probe, Qt::Key_A);
    EXPECT_EQ(probe->Keys, 1);  // plain keys pass
    EXPECT_TRUE(services_.Log.empty());
    EXPECT_EQ(Logs().find("*print"), std::string::npos);
}

TEST_F(PreviewWindows, PrintingChecksVirtualPrintersPrintsEveryPageAndLogs) {
    MakePdf(Local("four.pdf"), 4);
    int64_t key = Upload(Local("four.pdf"));
    const TPrinterInfo paper{"paper", "usb://Maker/Model", "Laser", true};
    const TPrinterInfo pdfQueue{"pdf", "cups-pdf:/", "Generic CUPS-PDF Printer", true};
    struct {
        const char* params;
        std::vector<TPrinterInfo> printers;
        bool refused;
    } cases[] = {
        {"Readonly=False,CanPrint=True", {pdfQueue}, false},                // not read-only: no check
        {"Readonly=True,CanPrint=True", {paper}, false},                    // default printer is paper
        {"Readonly=True,CanPrint=True", {pdfQueue}, true},                  // default printer writes files
        {"Readonly=True,CanPrint=True,SelectPrinter=True", {paper}, true},  // the dialog prints to files
        {"Readonly=True,CanPrint=True,CheckVirtualPrint=False", {pdfQueue}, false},
    };
    int printed = 0;
    test::JobWatch jobs;
    for (const auto& c : cases) {  // each window closes right after printing: its record still goes
        services_.Log.clear();
        auto w = Open<TPdfPreviewFrm>(key, "four.pdf", c.params);
        ASSERT_TRUE(w);
        w->PrinterLister = [&] { return c.printers; };
        std::string out = Local("printed.pdf");
        std::filesystem::remove(out);
        w->PrinterChooser = [&](QPrinter& p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(uikit::Q(out));
            return true;
        };
        QApplication::processEvents();  // the tool bar lays its buttons out
        QWidget* print = uikit::FindByName(w.get(), "Print");
        EXPECT_TRUE(print && print->isVisible()) << c.params;
        w->Print("");
        if (c.refused) {
            ASSERT_EQ(services_.Log.size(), 1u) << c.params;
            EXPECT_EQ(services_.Log[0].Text,
                      "Print function is forbidden because there is virtual printer in the local computer.");
            EXPECT_EQ(services_.Log[0].Caption, "Hint");
            EXPECT_FALSE(std::filesystem::exists(out)) << c.params;
        } else {
            EXPECT_TRUE(services_.Log.empty()) << c.params;
            EXPECT_EQ(PdfPages(out), 4) << c.params;
            ++printed;
        }
    }
    EXPECT_EQ(PrintRecords(printed), printed) << Logs();
    std::vector<std::string> names = jobs.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "print log"), printed);
    EXPECT_TRUE(jobs.OnUiThread().empty());

    // No printer to print on (and no file chosen): the user is told; nothing is printed or logged.
    for (THS_Language lang : {HSL_ENG, HSL_CN}) {
        services_.Log.clear();
        auto w = Open<TPdfPreviewFrm>(key, "four.pdf", "Readonly=False,CanPrint=True");
        ASSERT_TRUE(w);
        w->Texts = TPreviewTexts::For(lang);
        w->PrinterChooser = [](QPrinter& p) {
            p.setPrinterName("zt-no-such-printer");
            return true;
        };
        w->Print("");
        ASSERT_EQ(services_.Log.size(), 1u);
        EXPECT_EQ(services_.Log[0].Text,
                  lang == HSL_ENG ? "No printer is installed on this computer, so the document cannot be printed."
                                  : "本机没有安装打印机，无法打印此文档！");
        EXPECT_EQ(services_.Log[0].Caption, lang == HSL_ENG ? "Hint" : "提示");
    }
    EXPECT_EQ(PrintRecords(printed), printed) << Logs();
}

struct NoOffice : TDesktopViewerProbe {
    std::string OfficeVersion(int) override { return "VNotExists"; }
};

TEST_F(PreviewWindows, OfficeDocumentsShowAsPagesThroughLibreOffice) {
    ASSERT_FALSE(FindSofficeProgram().empty());
    // Fixtures made by LibreOffice itself from plain text and a PDF.
    std::string dir = Local("fixtures");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/letter.txt") << "A letter\n\fSecond page\n";
    std::ofstream(dir + "/table.csv") << "a,b\n1,2\n";
    MakePdf(dir + "/slides.pdf", 2);
    std::string profile = "-env:UserInstallation=file://" + GetConfigPath() + "lo_profile";
    auto convert = [&](const std::string& args) {
        std::string cmd = "cd '" + dir + "' && '" + FindSofficeProgram() + "' '" + profile +
                          "' --headless --norestore " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(convert("--convert-to docx letter.txt"), 0);
    ASSERT_EQ(convert("--convert-to xlsx table.csv"), 0);
    ASSERT_EQ(convert("--infilter=impress_pdf_import --convert-to pptx slides.pdf"), 0);
    MakeVsdx(dir + "/drawing.vsdx");

    int64_t letter = 0;
    for (const char* name : {"letter.docx", "table.xlsx", "slides.pptx", "drawing.vsdx"}) {
        int64_t key = Upload(dir + "/" + name);
        if (!letter) letter = key;
        auto w = Open<TOfficeFilePreviewFrm>(key, name, "Readonly=True");
        ASSERT_TRUE(w);
        EXPECT_TRUE(WaitLoaded(*w, 120000)) << name;
        EXPECT_GE(w->PageView()->PageCount(), 1) << name;
        if (std::string(name) == "slides.pptx") {
            EXPECT_EQ(w->PageView()->PageCount(), 2);
        }
        EXPECT_TRUE(services_.Log.empty()) << name;
        w.reset();
        EXPECT_TRUE(TempFiles().empty()) << name << " " << TempFiles()[0];
    }

    // Without an Office suite: the notice, and nothing is downloaded.
    NoOffice none;
    auto w = Open<TOfficeFilePreviewFrm>(letter, "letter.docx", "Readonly=True", &none);
    ASSERT_TRUE(w);
    EXPECT_EQ(hint_->Text(), "Need to install Office XP or later!");
    EXPECT_EQ(hint_->Picture(), 1);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PreviewWindows, MailShowsHeaderRowsAndGatesAttachmentsByTheDownloadRight) {
    std::ofstream(Local("report.eml"), std::ios::binary) << test::Gb2312Mail();
    int64_t key = Upload(Local("report.eml"));
    auto w = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True");
    ASSERT_TRUE(w);
    QStringList rows = w->Rows();
    ASSERT_EQ(rows.size(), 7) << rows.join("|").toStdString();
    EXPECT_TRUE(rows[0].startsWith("Date: 2026-03-03"));
    EXPECT_TRUE(rows[1].startsWith("To: ") && rows[1].contains("李四"));
    EXPECT_TRUE(rows[2].startsWith("From: ") && rows[2].contains("张三"));
    EXPECT_EQ(rows[3], "CC: wang@example.com, zhao@example.com");
    EXPECT_EQ(rows[4], "Attachment:");
    EXPECT_EQ(rows[5], "a.txt");
    EXPECT_EQ(rows[6], "b.bin");
    EXPECT_TRUE(w->Browser()->toPlainText().contains("你好，请查收附件。"));
    EXPECT_FALSE(w->Browser()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The inline picture shows; the blocked remote one leaves no broken-picture mark.
    QString html = w->Browser()->toHtml();
    EXPECT_TRUE(html.contains("cid:logo@zt"));
    EXPECT_FALSE(html.contains("track.png"));

    // The demo user may download the document: the attachment is saved and opened.
    std::vector<std::string> opened;
    w->Opener = [&](const std::string& p, std::string&) {
        opened.push_back(p);
        return true;
    };
    w->AttachmentClicked("A.TXT");
    EXPECT_TRUE(w->RightPending());  // asked off the window's thread; the answer opens it
    ASSERT_TRUE(RunUntil([&] { return !w->RightPending(); }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], GetTempFolder() + "a.txt");
    EXPECT_EQ(test::ReadWholeFile(opened[0]), "first attachment\n");

    // Without the right: the notice, asked once per window.
    auto refused = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True");
    ASSERT_TRUE(refused);
    int asked = 0;
    refused->RightFetcher = [&](const TPreviewServer&, int64_t, std::stop_token) { return ++asked, false; };
    refused->Opener = w->Opener;
    services_.Log.clear();
    refused->AttachmentClicked("a.txt");
    refused->AttachmentClicked("b.bin");  // while the right is asked: answered with it
    ASSERT_TRUE(RunUntil([&] { return !refused->RightPending(); }));
    refused->AttachmentClicked("b.bin");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(services_.Log.size(), 3u);
    EXPECT_EQ(services_.Log[1].Text, "There is no file download permissions!");
    EXPECT_EQ(services_.Log[1].Caption, "");
    EXPECT_EQ(opened.size(), 1u);

    // Behind a slow link a click returns at once and the answer opens the attachment; a window
    // closed while the server has not answered goes at once and opens nothing afterwards.
    bench::TLatencyProxy far(server_->Port(), 800);  // answers within the right's 4 s read limit
    bench::TLatencyProxy silent(server_->Port(), 20000);
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed while waiting" : "answered");
        auto slow = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True");
        ASSERT_TRUE(slow);
        slow->FServer.ServerUrl = "http://127.0.0.1:" + std::to_string((closeFirst ? silent : far).Port());
        slow->Opener = w->Opener;
        opened.clear();
        slow->AttachmentClicked("a.txt");
        EXPECT_TRUE(slow->RightPending());  // a click that waited would have its answer already
        EXPECT_TRUE(opened.empty());
        if (closeFirst) {
            QElapsedTimer clock;
            clock.start();
            slow.reset();
            EXPECT_LT(clock.elapsed(), 1500);                   // not the request's 4 s limit
            RunUntil([&] { return clock.elapsed() >= 5000; });  // the request has given up meanwhile
            EXPECT_TRUE(opened.empty());
        } else {
            ASSERT_TRUE(RunUntil([&] { return !slow->RightPending(); }, 30000));
            EXPECT_EQ(opened.size(), 1u);
        }
    }
}

// Every extension of the table, and one outside it, gets the window of its family.
TEST_F(PreviewWindows, EveryTableTypeGetsTheWindowOfItsFamily) {
    std::vector<std::string> exts = {"zzq", "part.prt.3"};
    for (const TViewerEntry& e : ViewerTable()) exts.push_back(e.Ext);
    for (const std::string& ext : exts) {
        std::string name = ext.find('.') == std::string::npos ? "doc." + ext : ext;
        TPreviewFileType type = PreviewFileType(name);
        auto w = MakeViewWindow(type, TPreviewServer::FromConfig(), services_);
        ASSERT_TRUE(w) << ext;
        TPreviewBaseFrm* p = w.get();
        bool matches = false;
        switch (ViewerFamilyFor(ext.find('.') == std::string::npos ? ext : "prt")) {
            case TViewFamily::Pdf: matches = typeid(*p) == typeid(TPdfPreviewFrm); break;
            case TViewFamily::Office: matches = dynamic_cast<TOfficeFilePreviewFrm*>(p); break;
            case TViewFamily::LibreOffice:
            case TViewFamily::PostScript:
            case TViewFamily::Caj: matches = dynamic_cast<TConvertPreviewFrm*>(p); break;
            case TViewFamily::Chm: matches = dynamic_cast<TChmPreviewFrm*>(p); break;
            case TViewFamily::Image: matches = dynamic_cast<TImagePreviewFrm*>(p); break;
            case TViewFamily::Text: matches = dynamic_cast<TTextPreviewFrm*>(p); break;
            case TViewFamily::Mail: matches = dynamic_cast<TEmlPreviewFrm*>(p); break;
            case TViewFamily::SavedPage: matches = typeid(*p) == typeid(TMhtPreviewFrm); break;
            case TViewFamily::Notice: matches = dynamic_cast<TNoViewerFrm*>(p); break;
        }
        EXPECT_TRUE(matches) << ext << " got " << typeid(*p).name();
    }
}

// The document comes by a job: the window is up before it has arrived, the transfer runs off the
// interface thread, and a window closed on the way breaks it off and leaves no copy behind.
TEST_F(PreviewWindows, TheDocumentArrivesByAJobAndAClosedWindowLeavesNoCopy) {
    test::WriteFixture(Local("big.txt"), std::string(8 << 20, 'x'));
    const int64_t key = Upload(Local("big.txt"));
    test::JobWatch jobs;
    for (int i = 0; i < 3; ++i) {  // closed at once, then after a few events
        std::string msg;
        auto gone = OpenPreviewWindow(Context(), key, -1, "big.txt", "Readonly=True", msg);
        ASSERT_TRUE(gone) << msg;
        EXPECT_TRUE(gone->Downloading());
        for (int n = 0; n < i; ++n) QCoreApplication::processEvents();
        gone.reset();
        EXPECT_TRUE(TempFiles().empty()) << TempFiles()[0];
    }
    std::string msg;
    auto w = OpenPreviewWindow(Context(), key, -1, "big.txt", "Readonly=True", msg);
    ASSERT_TRUE(w) << msg;
    EXPECT_TRUE(w->Downloading());  // returned while the bytes are on their way
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(WaitLoaded(*w, 60000));
    EXPECT_EQ(static_cast<TTextPreviewFrm*>(w.get())->Editor()->toPlainText().size(), 8 << 20);
    EXPECT_TRUE(TempFiles().empty());
    std::vector<std::string> names = jobs.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "preview download"), 4);
    EXPECT_TRUE(jobs.OnUiThread().empty());
}

// A type nothing renders: the notice with the document's details; the way out only for a page that
// is not read-only, and it goes through the view-copy command.
TEST_F(PreviewWindows, NoticeShowsTheDocumentAndOffersTheWayOutOnlyWhenNotReadOnly) {
    test::WriteFixture(Local("plan.mpp"), std::string(3000, 'p'));
    int64_t key = Upload(Local("plan.mpp"));
    auto ro = Open<TNoViewerFrm>(key, "plan.mpp", "Readonly=True,CanPrint=True");
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->Panel()->NoticeText().toStdString(), "Local installation of Microsoft Office Project 2003 or later");
    ASSERT_TRUE(WaitDetails(*ro->Panel(), 30000));
    EXPECT_EQ(ro->Panel()->DetailsText().toStdString(), "Name: plan.mpp\nSize: 2.9 KB\nVersion: current (1)");
    EXPECT_FALSE(ro->Panel()->WayOutButton()->isVisible());
    EXPECT_TRUE(TempFiles().empty());  // nothing was downloaded

    auto rw = Open<TNoViewerFrm>(key, "plan.mpp", "Readonly=False");
    ASSERT_TRUE(rw);
    QWidget* button = uikit::FindByName(rw.get(), "Open a read-only copy with another program");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    // The command's own path: the copy is downloaded read-only, then handed to the opener.
    // The download is a job; the opening comes back to the interface thread.
    std::vector<std::string> opened;
    rw->Panel()->ViewCopies().MakeCopy = [&] {
        return TViewCopy(TPreviewServer::FromConfig(), GetTempFolder(), [&](const std::string& path, std::string&) {
            opened.push_back(path);
            return false;  // no program for the type
        });
    };
    test::JobWatch jobs;
    static_cast<QPushButton*>(button)->click();
    EXPECT_TRUE(rw->Panel()->ViewCopies().Running());
    QElapsedTimer waited;
    waited.start();
    while (services_.Log.empty() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(jobs.Names(), std::vector<std::string>{"view copy"});
    EXPECT_TRUE(jobs.OnUiThread().empty());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], GetTempFolder() + "plan_dx.mpp");
    EXPECT_EQ(test::ReadWholeFile(opened[0]), std::string(3000, 'p'));
    ASSERT_EQ(services_.Log.size(), 1u);
    EXPECT_EQ(services_.Log[0].Text, "Failed to open the file");

    // The notice in Chinese, for a version asked by number.
    TPreviewContext ctx = Context();
    ctx.Server.Language = HSL_CN;
    std::string msg;
    auto cn = OpenPreviewWindow(ctx, key, 0, "plan.mpp", "Readonly=True", msg);
    auto* cnw = dynamic_cast<TNoViewerFrm*>(cn.get());
    ASSERT_NE(cnw, nullptr);
    ASSERT_TRUE(WaitDetails(*cnw->Panel(), 30000));
    EXPECT_EQ(cnw->Panel()->DetailsText().toStdString(), "文件名： plan.mpp\n大小： 2.9 KB\n版本： 0");
}

// The details call goes to the server off the interface thread; the panel shows the name and
// version at once and the size when the answer is back, on the interface thread.
TEST_F(PreviewWindows, NoticeAsksForTheDetailsOffTheInterfaceThread) {
    TNoViewerFrm w(TPreviewServer::FromConfig(), services_, "No view");
    w.FDocName = "plan.mpp";
    w.FFileId = 77;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::thread::id askedOn, shownOn;
    std::atomic<bool> release{false};
    w.Panel()->InfoFetcher = [&](const TPreviewServer&, int64_t key) {
        askedOn = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TDocumentInfo info;
        info.Known = key == 77;
        info.Size = 2048;
        info.Version = 4;
        return info;
    };
    QObject::connect(w.Panel(), &TNoticePanel::DetailsShown, [&] { shownOn = std::this_thread::get_id(); });
    w.CheckViewer();  // returns while the server has not answered
    EXPECT_TRUE(w.Panel()->FetchingDetails());
    EXPECT_EQ(w.Panel()->DetailsText().toStdString(), "Name: plan.mpp\nVersion: current");
    release = true;
    ASSERT_TRUE(WaitDetails(*w.Panel(), 30000));
    EXPECT_NE(askedOn, uiThread);
    EXPECT_EQ(shownOn, uiThread);
    EXPECT_EQ(w.Panel()->DetailsText().toStdString(), "Name: plan.mpp\nSize: 2.0 KB\nVersion: current (4)");
}

// Closing the notice while the server has not answered its details request closes at once; the
// late answer reaches nothing.
TEST_F(PreviewWindows, ClosingTheNoticeDoesNotWaitForItsDetails) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Lets a fetch that was waited for end after a while, so that the fault fails the test instead
    // of hanging it.
    std::jthread safety([release](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, stop, std::chrono::seconds(20), [] { return false; });
        *release = true;
    });
    auto w = std::make_unique<TNoViewerFrm>(TPreviewServer::FromConfig(), services_, "No view");
    w->FFileId = 77;
    w->Panel()->InfoFetcher = [release, answered](const TPreviewServer&, int64_t) {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *answered = true;
        TDocumentInfo info;
        info.Known = true;
        return info;
    };
    w->CheckViewer();
    ASSERT_TRUE(w->Panel()->FetchingDetails());
    w->CheckViewer();  // asked again: the first request is not waited for either
    w.reset();
    EXPECT_FALSE(*answered);  // closed without waiting for the server
    safety.request_stop();
    safety.join();
    QElapsedTimer t;
    t.start();
    while (!*answered && t.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(*answered);
    QCoreApplication::processEvents();  // nothing is delivered to the closed window
}

// LibreOffice imports, PostScript and EPS through Ghostscript, and print files by their language.
TEST_F(PreviewWindows, ConvertedDocumentsShowTheirPagesOffTheInterfaceThread) {
    ASSERT_FALSE(FindSofficeProgram().empty());
    ASSERT_FALSE(FindProgramOnPath("gs").empty());
    struct {
        const char* name;
        std::string bytes;
        int pages;
    } cases[] = {
        {"table.csv", test::CsvText(), 1},  {"drawing.dxf", test::DxfText(), 1},
        {"letter.rtf", test::RtfText(), 1}, {"two.ps", test::PostScriptText(2), 2},
        {"box.eps", test::EpsText(), 1},    {"job.prn", test::PostScriptText(3), 3},
    };
    std::map<std::string, int64_t> keys;
    for (const auto& c : cases) {
        test::WriteFixture(Local(c.name), c.bytes);
        int64_t key = keys[c.name] = Upload(Local(c.name));
        TPreviewContext ctx = Context();
        std::string msg;
        auto w = OpenPreviewWindow(ctx, key, -1, c.name, "Readonly=True,CanPrint=True", msg);
        ASSERT_TRUE(w) << c.name << " " << msg;
        auto* pdf = dynamic_cast<TPdfPreviewFrm*>(w.get());
        ASSERT_NE(pdf, nullptr) << c.name;
        Watch(w.get());
        ASSERT_TRUE(WaitDownloaded(*w)) << c.name;
        if (auto* conv = dynamic_cast<TConvertPreviewFrm*>(w.get())) {
            EXPECT_TRUE(conv->Converting()) << c.name;  // the window is up while the job runs
            EXPECT_TRUE(conv->Progress()->isVisible()) << c.name;
        }
        EXPECT_TRUE(WaitLoaded(*w, 120000)) << c.name;
        EXPECT_EQ(pdf->PageView()->PageCount(), c.pages) << c.name;
        QWidget* print = uikit::FindByName(w.get(), "Print");
        EXPECT_TRUE(print && print->isVisible()) << c.name;
        EXPECT_TRUE(services_.Log.empty()) << c.name << " " << (services_.Log.empty() ? "" : services_.Log[0].Text);
        w.reset();
        EXPECT_TRUE(TempFiles().empty()) << c.name << " " << TempFiles()[0];
    }

    // A PCL print job: the notice and, for a page that is not read-only, the way out.
    test::WriteFixture(Local("pcl.prn"), test::PclJobBytes());
    int64_t pcl = Upload(Local("pcl.prn"));
    auto w = Open<TConvertPreviewFrm>(pcl, "pcl.prn", "Readonly=False");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Panel()->isVisible());
    EXPECT_EQ(w->Panel()->NoticeText().toStdString(), TPreviewTexts::For(HSL_ENG).PclNotice);
    EXPECT_TRUE(w->Panel()->WayOutButton()->isVisible());
    EXPECT_FALSE(w->Scroller()->isVisible());
    EXPECT_TRUE(TempFiles().empty());

    // Cancel stops the conversion at once and leaves nothing behind.
    auto c = Open<TConvertPreviewFrm>(keys["table.csv"], "table.csv", "Readonly=True");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Converting());
    QTimer::singleShot(200, c.get(), [&] { c->Progress()->CancelButton()->click(); });
    EXPECT_FALSE(WaitLoaded(*c, 30000));
    EXPECT_FALSE(c->Converting());
    EXPECT_EQ(hint_->Text(), "The conversion was cancelled.");
    EXPECT_EQ(c->PageView()->PageCount(), 0);
    EXPECT_TRUE(TempFiles().empty());
}

// A document the converter cannot read: the notice says why, with the way out, not an empty view.
TEST_F(PreviewWindows, AFailedConversionShowsTheNoticeWithTheWayOut) {
    ASSERT_FALSE(FindProgramOnPath("gs").empty());
    test::WriteFixture(Local("bad.ps"), "%!PS-Adobe-3.0\n/page { no_such_operator } def page showpage\n");
    int64_t key = Upload(Local("bad.ps"));
    auto w = Open<TConvertPreviewFrm>(key, "bad.ps", "Readonly=False");
    ASSERT_TRUE(w);
    EXPECT_FALSE(WaitLoaded(*w, 60000));
    EXPECT_TRUE(w->Panel()->isVisible());
    EXPECT_EQ(w->Panel()->NoticeText().toStdString().rfind(TPreviewTexts::For(HSL_ENG).ConvertFailed, 0), 0u)
        << w->Panel()->NoticeText().toStdString();
    EXPECT_TRUE(w->Panel()->WayOutButton()->isVisible());
    EXPECT_FALSE(w->Scroller()->isVisible());
    EXPECT_TRUE(services_.Log.empty());  // the window says it; no box on top
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PreviewWindows, CajUsesCaj2pdfOnlyWhenThePathHasIt) {
    test::WriteFixture(Local("paper.caj"), "CAJ fake document");
    int64_t key = Upload(Local("paper.caj"));
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string bin = Local("bin");
    std::filesystem::create_directories(bin);
    setenv("PATH", bin.c_str(), 1);
    auto missing = Open<TConvertPreviewFrm>(key, "paper.caj", "Readonly=True");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Panel()->NoticeText().toStdString(), TPreviewTexts::For(HSL_ENG).NeedCaj);
    EXPECT_TRUE(TempFiles().empty());  // nothing downloaded

    // A stand-in caj2pdf that writes a two-page PDF where -o points.
    MakePdf(Local("made.pdf"), 2);
    test::WriteFixture(bin + "/caj2pdf", "#!/bin/sh\n/bin/cp '" + Local("made.pdf") + "' \"$4\"\n");
    ::chmod((bin + "/caj2pdf").c_str(), 0755);
    auto w = Open<TConvertPreviewFrm>(key, "paper.caj", "Readonly=True");
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(w);
    EXPECT_TRUE(WaitLoaded(*w, 30000));
    EXPECT_EQ(w->PageView()->PageCount(), 2);
}

TEST_F(PreviewWindows, CompiledHelpShowsContentsAndPagesWithoutAnyProgram) {
    if (!test::MakeChm(Local("chmsrc"), Local("help.chm"))) GTEST_SKIP() << "chmcmd is not installed";
    int64_t key = Upload(Local("help.chm"));
    auto w = Open<TChmPreviewFrm>(key, "help.chm", "Readonly=True,CanPrint=False");
    ASSERT_TRUE(w);
    ASSERT_TRUE(WaitLoaded(*w, 30000));
    EXPECT_TRUE(TempFiles().empty());
    QTreeWidget* tree = w->ContentsTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "简介");
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "Second & last");
    EXPECT_TRUE(w->Browser()->toPlainText().contains("Introduction 简介"));
    EXPECT_FALSE(w->Browser()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QWidget* print = uikit::FindByName(w.get(), "Print");
    EXPECT_FALSE(print && print->isVisible());

    // A link inside the page, the contents, and a link that would leave the archive.
    emit w->Browser()->anchorClicked(QUrl("sub/page2.htm#top"));
    EXPECT_EQ(w->Browser()->CurrentPage(), "/sub/page2.htm");
    EXPECT_TRUE(w->Browser()->toPlainText().contains("Second page"));
    emit w->Browser()->anchorClicked(QUrl("../intro.htm"));
    EXPECT_EQ(w->Browser()->CurrentPage(), "/intro.htm");
    emit w->Browser()->anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_EQ(w->Browser()->CurrentPage(), "/intro.htm");
    EXPECT_FALSE(w->Browser()->loadResource(QTextDocument::HtmlResource, QUrl("file:///etc/passwd")).isValid());
    emit tree->itemActivated(tree->topLevelItem(0)->child(0), 0);
    EXPECT_EQ(w->Browser()->CurrentPage(), "/sub/page2.htm");

    // With print permission the page prints through the shared path and is logged.
    auto p = Open<TChmPreviewFrm>(key, "help.chm", "Readonly=False,CanPrint=True");
    ASSERT_TRUE(p);
    ASSERT_TRUE(WaitLoaded(*p, 30000));
    QApplication::processEvents();
    print = uikit::FindByName(p.get(), "Print");
    EXPECT_TRUE(print && print->isVisible());
    EXPECT_TRUE(p->Browser()->textInteractionFlags() & Qt::TextSelectableByMouse);
    std::string out = Local("help-printed.pdf");
    p->PrinterChooser = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(uikit::Q(out));
        return true;
    };
    p->Print("");
    EXPECT_GE(PdfPages(out), 1);
    EXPECT_EQ(PrintRecords(1), 1);
}

TEST_F(PreviewWindows, PicturesShowInThePageViewWithZoomRotateAndFit) {
    QImage img(240, 120, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    std::vector<std::string> names;
    for (const char* fmt : {"png", "jpg", "bmp", "tiff", "webp"}) {
        if (!QImageWriter::supportedImageFormats().contains(fmt)) {
            ADD_FAILURE() << fmt << " cannot be written here (image format plugins missing)";
            continue;
        }
        std::string name = std::string("picture.") + fmt;
        ASSERT_TRUE(img.save(uikit::Q(Local(name)), fmt)) << fmt;
        names.push_back(name);
    }
    // Qt cannot write GIF; ImageMagick can.
    if (std::system(("/usr/bin/convert -size 240x120 xc:teal '" + Local("picture.gif") + "' 2>/dev/null").c_str()) == 0)
        names.push_back("picture.gif");
    for (const std::string& name : names) {
        int64_t key = Upload(Local(name));
        auto w = Open<TImagePreviewFrm>(key, name, "Readonly=True");
        ASSERT_TRUE(w) << name;
        ASSERT_TRUE(WaitLoaded(*w, 30000)) << name;
        TPdfPageView* view = w->PageView();
        ASSERT_EQ(view->PageCount(), 1) << name;
        EXPECT_TRUE(TempFiles().empty()) << name;
        EXPECT_EQ(view->RenderPage(0, 96).size(), QSize(240, 120)) << name;
        view->Rotate(1);
        EXPECT_EQ(view->RenderPage(0, 192).size(), QSize(240, 480)) << name;
        view->Rotate(-1);
        view->SetZoom(view->ZoomForWidth(496));  // the page and its two margins fill the width
        EXPECT_NEAR(view->width(), 496, 2) << name;
    }
    // Not a picture at all: the failure is said, nothing stays.
    test::WriteFixture(Local("broken.png"), "not a picture");
    int64_t bad = Upload(Local("broken.png"));
    auto w = Open<TImagePreviewFrm>(bad, "broken.png", "Readonly=True");
    ASSERT_TRUE(w);
    EXPECT_FALSE(WaitLoaded(*w, 30000));
    EXPECT_EQ(services_.Log.size(), 1u);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PreviewWindows, TextShowsInItsDetectedEncodingReadOnly) {
    // GB18030 without a byte-order mark, as a Chinese editor saves it.
    test::WriteFixture(Local("notes.txt"), "\xD6\xD0\xCE\xC4 notes\r\nline two\r\n");
    int64_t key = Upload(Local("notes.txt"));
    TPreviewContext ctx = Context();
    ctx.Server.Language = HSL_CN;
    std::string msg;
    auto w = OpenPreviewWindow(ctx, key, -1, "notes.txt", "Readonly=True", msg);
    auto* text = dynamic_cast<TTextPreviewFrm*>(w.get());
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(WaitLoaded(*text, 30000));
    EXPECT_EQ(text->Editor()->toPlainText(), "中文 notes\nline two\n");
    EXPECT_TRUE(text->Editor()->isReadOnly());
    EXPECT_EQ(text->Editor()->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_TRUE(TempFiles().empty());

    test::WriteFixture(Local("main.cpp"), "int main() { return 0; }\n");
    auto src = Open<TTextPreviewFrm>(Upload(Local("main.cpp")), "main.cpp", "Readonly=False");
    ASSERT_TRUE(src);
    ASSERT_TRUE(WaitLoaded(*src, 30000));
    EXPECT_EQ(src->Editor()->toPlainText(), "int main() { return 0; }\n");
    EXPECT_TRUE(src->Editor()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(src->Editor()->isReadOnly());
}

TEST_F(PreviewWindows, MailAndSavedPagesPrintOnlyWithPermissionAndLogIt) {
    std::ofstream(Local("report.eml"), std::ios::binary) << test::Gb2312Mail();
    int64_t key = Upload(Local("report.eml"));
    auto denied = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True,CanPrint=False");
    ASSERT_TRUE(denied);
    QApplication::processEvents();
    QWidget* print = uikit::FindByName(denied.get(), "Print");
    EXPECT_FALSE(print && print->isVisible());
    denied->Print("");
    ASSERT_EQ(services_.Log.size(), 1u);
    EXPECT_EQ(services_.Log[0].Text, "forbid  print!");

    services_.Log.clear();
    auto w = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True,CanPrint=True");
    ASSERT_TRUE(w);
    QApplication::processEvents();
    print = uikit::FindByName(w.get(), "Print");
    ASSERT_TRUE(print && print->isVisible());
    const TPrinterInfo paper{"paper", "usb://Maker/Model", "Laser", true};
    w->PrinterLister = [&] { return std::vector<TPrinterInfo>{paper}; };
    std::string out = Local("mail-printed.pdf");
    w->PrinterChooser = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(uikit::Q(out));
        return true;
    };
    w->Print("");
    EXPECT_TRUE(services_.Log.empty());
    EXPECT_GE(PdfPages(out), 1);
    EXPECT_EQ(PrintRecords(1), 1);
    // A virtual default printer refuses a read-only message, as for PDF.
    w->PrinterLister = [] {
        return std::vector<TPrinterInfo>{{"pdf", "cups-pdf:/", "Generic CUPS-PDF Printer", true}};
    };
    std::filesystem::remove(out);
    w->Print("");
    ASSERT_EQ(services_.Log.size(), 1u);
    EXPECT_EQ(services_.Log[0].Text,
              "Print function is forbidden because there is virtual printer in the local computer.");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace zt
