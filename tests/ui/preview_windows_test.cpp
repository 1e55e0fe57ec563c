// Preview windows against ztserver: the PDF view and its locks, printing and the print log, the
// Office view through LibreOffice, and the mail view with its attachment right.
#include <gtest/gtest.h>

#include <poppler-qt6.h>
#include <zip.h>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../preview/mail_fixture.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/tidyfile.h"
#include "preview/preview_select.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/preview_open.h"
#include "protocol/robot_client.h"
#include "scripted_services.h"
#include "ui_app.h"
#include "uikit/ui/uikit.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

namespace zt {
namespace {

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
        return std::unique_ptr<W>(typed);
    }
    // Waits for the window's Loaded signal; false when it says so or does not come in time.
    static bool WaitLoaded(TPreviewBaseFrm& w, int ms) {
        QEventLoop loop;
        bool result = false;
        QObject::connect(&w, &TPreviewBaseFrm::Loaded, &loop, [&](bool ok) {
            result = ok;
            loop.quit();
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return result;
    }
    std::string Logs() {
        std::string text;
        MakeRobotClientFromConfig()->GetLogs("", text);
        return text;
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
};

TEST_F(PreviewWindows, ReadOnlyPdfShowsEveryPageLockedAndLeavesNoFile) {
    MakePdf(Local("three.pdf"), 3);
    int64_t key = Upload(Local("three.pdf"));
    auto w = Open<TPdfPreviewFrm>(key, "three.pdf", "Readonly=True,CanPrint=False");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "three.pdf");  // the document's name, not the temporary file's
    EXPECT_EQ(w->PageView()->PageCount(), 3);
    EXPECT_TRUE(TempFiles().empty()) << TempFiles()[0];  // read into memory and deleted
    QApplication::processEvents();
    QWidget* print = uikit::FindByName(w.get(), "Print");
    ASSERT_NE(print, nullptr);
    EXPECT_FALSE(print->isVisible());
    w->GoToPage(3);
    EXPECT_EQ(w->CurrentPage(), 3);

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
    for (const auto& c : cases) {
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
    std::string logs = Logs();
    int logged = 0;
    for (size_t p = logs.find("*print\r\n"); p != std::string::npos; p = logs.find("*print\r\n", p + 1)) ++logged;
    EXPECT_EQ(logged, printed) << logs;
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

    // The demo user may download the document: the attachment is saved and opened.
    std::vector<std::string> opened;
    w->Opener = [&](const std::string& p, std::string&) {
        opened.push_back(p);
        return true;
    };
    w->AttachmentClicked("A.TXT");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], GetTempFolder() + "a.txt");
    EXPECT_EQ(test::ReadWholeFile(opened[0]), "first attachment\n");

    // Without the right: the notice, asked once per window.
    auto refused = Open<TEmlPreviewFrm>(key, "report.eml", "Readonly=True");
    ASSERT_TRUE(refused);
    int asked = 0;
    refused->RightFetcher = [&] { return ++asked, false; };
    refused->Opener = w->Opener;
    services_.Log.clear();
    refused->AttachmentClicked("a.txt");
    refused->AttachmentClicked("b.bin");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(services_.Log.size(), 2u);
    EXPECT_EQ(services_.Log[1].Text, "There is no file download permissions!");
    EXPECT_EQ(services_.Log[1].Caption, "");
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace zt
