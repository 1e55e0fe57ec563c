// Preview windows with local documents: the PDF view, the Office view (a document LibreOffice
// turned into pages), the mail view, the views of the view table (LibreOffice imports, Ghostscript,
// compiled help, pictures, text), the notice with its way out, and the hint window.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "../preview/mail_fixture.h"
#include "../preview/view_fixtures.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/preview_open.h"
#include "preview/ui/view_preview_frm.h"
#include "shots.h"
#include "uikit/ui/uikit.h"

namespace {

using namespace zt;

// Only the language is set; every other server field keeps its default, which is enough for local
// files.
TPreviewServer ShotServer(const shots::TShotContext& c) {
    TPreviewServer s;
    s.Language = c.Lang;
    return s;
}

// Every call writes to the same temporary path, so each scene's PDF replaces the previous one. The
// painter and the writer are destroyed when the function returns, which finishes the file before
// the caller opens it.
std::string SamplePdf(THS_Language lang, int pages) {
    std::string path = GetTempFolder() + "shot-sample.pdf";
    QPdfWriter writer(uikit::Q(path));
    QPainter p(&writer);
    QFont f = uikit::LanguageFont(lang);
    f.setPointSize(28);
    p.setFont(f);
    for (int i = 0; i < pages; ++i) {
        // The writer already starts on a page, so a new page is added before every page but the
        // first: pages = 3 makes two calls and three pages.
        if (i) writer.newPage();
        p.drawText(
            600, 1200,
            lang == HSL_CN ? QString("季度报告 第 %1 页").arg(i + 1) : QString("Quarterly report, page %1").arg(i + 1));
        p.drawRect(600, 1600, 7000, 3000);
    }
    return path;
}

ZT_SHOT("preview_pdf", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TPdfPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FCanPrint = true;
    w->ShowLocalFile(ExtToCode("pdf"), SamplePdf(c.Lang, 3));
    w->resize(960, 640);
    w->setWindowTitle("report.pdf");
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_pdf_readonly", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TPdfPreviewFrm(ShotServer(c), QtPreviewPrompter());
    // The read-only variant takes its settings from the same comma-separated parameter text the
    // window receives, rather than from setting fields directly.
    w->ApplyParams(ParsePreviewParams("Readonly=True,CanPrint=False"));
    w->ShowLocalFile(ExtToCode("pdf"), SamplePdf(c.Lang, 2));
    w->resize(960, 560);
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_office", [](shots::TShotContext& c) -> QWidget* {
    // Without LibreOffice the scene cannot convert and is skipped.
    if (FindSofficeProgram().empty()) return nullptr;
    std::string dir = GetTempFolder() + "shot-office";
    std::filesystem::create_directories(dir);
    std::string src = dir + "/letter.txt";
    // The source is plain text but is shown with the "doc" type code, so it goes through the
    // LibreOffice conversion into pages.
    std::ofstream(src) << (c.Lang == HSL_CN ? "会议纪要\n\n本文档由 LibreOffice 转换为页面显示。\n"
                                            : "Meeting notes\n\nShown as pages by LibreOffice.\n");
    auto* w = new TOfficeFilePreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FFileType = ExtToCode("doc");
    w->FLocalFileName = src;
    QEventLoop loop;
    // Connected before ShowLocalFile starts the conversion; the loop then runs until the window
    // reports that it has loaded.
    QObject::connect(w, &TPreviewBaseFrm::Loaded, &loop, &QEventLoop::quit);
    w->ShowLocalFile(ExtToCode("doc"), src);
    loop.exec();
    w->resize(960, 640);
    w->setWindowTitle("letter.docx");
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_eml", [](shots::TShotContext& c) -> QWidget* {
    std::string path = GetTempFolder() + "shot.eml";
    std::ofstream(path, std::ios::binary) << test::Gb2312Mail();
    auto* w = new TEmlPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->ShowLocalFile(ExtToCode("eml"), path);
    w->resize(760, 480);
    w->setWindowTitle("report.eml");
    return w;
});

// Shows a local file in a view window and waits until it is loaded.
template <class W>
W* Loaded(W* w, uint32_t code, const std::string& path, const char* title) {
    QEventLoop loop;
    QObject::connect(w, &TPreviewBaseFrm::Loaded, &loop, &QEventLoop::quit);
    // Ends the wait after two minutes even if Loaded never comes.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    w->FLocalFileName = path;
    w->ShowLocalFile(code, path);
    loop.exec();
    // PDF windows get 960 pixels, all other views 900.
    w->resize(dynamic_cast<TPdfPreviewFrm*>(w) ? 960 : 900, 640);  // the page tool bar needs the width
    w->setWindowTitle(title);
    uikit::NameControls(w);
    return w;
}

std::string ShotFile(const std::string& name, const std::string& bytes) {
    std::string path = GetTempFolder() + "shot-" + name;
    test::WriteFixture(path, bytes);
    return path;
}

ZT_SHOT("preview_csv", [](shots::TShotContext& c) -> QWidget* {
    if (FindSofficeProgram().empty()) return nullptr;
    auto* w = new TConvertPreviewFrm(ShotServer(c), QtPreviewPrompter(), TViewFamily::LibreOffice);
    w->FCanPrint = true;
    w->CheckViewer();
    return Loaded(w, ExtToCode("csv"), ShotFile("table.csv", test::CsvText()), "table.csv");
});

ZT_SHOT("preview_postscript", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TConvertPreviewFrm(ShotServer(c), QtPreviewPrompter(), TViewFamily::PostScript);
    w->CheckViewer();
    std::string title = c.Lang == HSL_CN ? "Print job page" : "PostScript page";
    return Loaded(w, ExtToCode("ps"), ShotFile("job.ps", test::PostScriptText(2, title)), "job.ps");
});

ZT_SHOT("preview_converting", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TConvertPreviewFrm(ShotServer(c), QtPreviewPrompter(), TViewFamily::PostScript);
    w->CheckViewer();
    // The PostScript program pushes and pops a number forever, so Ghostscript never finishes and
    // the window stays in its converting state for the grab.
    w->ShowLocalFile(ExtToCode("ps"), ShotFile("loop.ps", "%!PS\n{ 1 pop } loop\n"));
    w->resize(960, 400);
    w->setWindowTitle("slow.ps");
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_chm", [](shots::TShotContext& c) -> QWidget* {
    std::string chm = GetTempFolder() + "shot-help.chm";
    // A help file that cannot be built makes the scene skip.
    if (!test::MakeChm(GetTempFolder() + "shot-chm", chm)) return nullptr;
    auto* w = new TChmPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FCanPrint = true;
    return Loaded(w, ExtToCode("chm"), chm, "help.chm");
});

ZT_SHOT("preview_image", [](shots::TShotContext& c) -> QWidget* {
    QImage img(480, 300, QImage::Format_RGB32);
    img.fill(QColor(0x2a, 0x6f, 0x97));
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f = uikit::LanguageFont(c.Lang);
    f.setPointSize(24);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, c.Lang == HSL_CN ? QString("图片预览") : QString("Picture preview"));
    // Painting is ended before the save, so the PNG holds the finished text.
    p.end();
    std::string path = GetTempFolder() + "shot-picture.png";
    img.save(uikit::Q(path), "PNG");
    auto* w = new TImagePreviewFrm(ShotServer(c), QtPreviewPrompter());
    return Loaded(w, ExtToCode("png"), path, "picture.png");
});

ZT_SHOT("preview_text", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TTextPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FCanPrint = true;
    std::string text = c.Lang == HSL_CN ? "// 示例源代码\nint main() {\n    return 0;\n}\n"
                                        : "// Sample source\nint main() {\n    return 0;\n}\n";
    return Loaded(w, ExtToCode("cpp"), ShotFile("main.cpp", text), "main.cpp");
});

ZT_SHOT("preview_notice", [](shots::TShotContext& c) -> QWidget* {
    // The notice for "mpp" is built from the language's texts.
    auto* w = new TNoViewerFrm(ShotServer(c), QtPreviewPrompter(), NoViewerNotice("mpp", TPreviewTexts::For(c.Lang)));
    w->FDocName = "plan.mpp";
    w->FDocReadonly = false;
    // A stub replaces the server lookup: it returns a known document of 482304 bytes at version 3,
    // so the details show without a server.
    w->Panel()->InfoFetcher = [](const TPreviewServer&, int64_t) {
        TDocumentInfo info;
        info.Known = true;
        info.Size = 482304;
        info.Version = 3;
        return info;
    };
    w->CheckViewer();
    while (w->Panel()->FetchingDetails()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w->setWindowTitle("plan.mpp");
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_eml_print", [](shots::TShotContext& c) -> QWidget* {
    std::string path = GetTempFolder() + "shot-print.eml";
    std::ofstream(path, std::ios::binary) << test::Gb2312Mail();
    auto* w = new TEmlPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FCanPrint = true;
    w->ShowLocalFile(ExtToCode("eml"), path);
    w->resize(760, 480);
    w->setWindowTitle("report.eml");
    return w;
});

ZT_SHOT("preview_hint", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TPreViewHint(c.Lang);
    w->ShowHint(TPreviewTexts::For(c.Lang).EngineeringNotice, 1);
    uikit::NameControls(w);
    return w;
});

}  // namespace
