// Preview windows with local documents: the PDF view, the Office view (a document LibreOffice
// turned into pages), the mail view, and the hint window.
#include <QEventLoop>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>
#include <fstream>

#include "../preview/mail_fixture.h"
#include "common/filetype.h"
#include "common/folders.h"
#include "preview/ui/mail_preview_frm.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/preview_open.h"
#include "shots.h"
#include "uikit/ui/uikit.h"

namespace {

using namespace zt;

TPreviewServer ShotServer(const shots::TShotContext& c) {
    TPreviewServer s;
    s.Language = c.Lang;
    return s;
}

std::string SamplePdf(THS_Language lang, int pages) {
    std::string path = GetTempFolder() + "shot-sample.pdf";
    QPdfWriter writer(uikit::Q(path));
    QPainter p(&writer);
    QFont f = uikit::LanguageFont(lang);
    f.setPointSize(28);
    p.setFont(f);
    for (int i = 0; i < pages; ++i) {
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
    w->resize(900, 640);
    w->setWindowTitle("report.pdf");
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_pdf_readonly", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TPdfPreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->ApplyParams(ParsePreviewParams("Readonly=True,CanPrint=False"));
    w->ShowLocalFile(ExtToCode("pdf"), SamplePdf(c.Lang, 2));
    w->resize(900, 560);
    uikit::NameControls(w);
    return w;
});

ZT_SHOT("preview_office", [](shots::TShotContext& c) -> QWidget* {
    if (FindSofficeProgram().empty()) return nullptr;
    std::string dir = GetTempFolder() + "shot-office";
    std::filesystem::create_directories(dir);
    std::string src = dir + "/letter.txt";
    std::ofstream(src) << (c.Lang == HSL_CN ? "会议纪要\n\n本文档由 LibreOffice 转换为页面显示。\n"
                                            : "Meeting notes\n\nShown as pages by LibreOffice.\n");
    auto* w = new TOfficeFilePreviewFrm(ShotServer(c), QtPreviewPrompter());
    w->FFileType = ExtToCode("doc");
    w->FLocalFileName = src;
    QEventLoop loop;
    QObject::connect(w, &TPreviewBaseFrm::Loaded, &loop, &QEventLoop::quit);
    w->ShowLocalFile(ExtToCode("doc"), src);
    loop.exec();
    w->resize(900, 640);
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

ZT_SHOT("preview_hint", [](shots::TShotContext& c) -> QWidget* {
    auto* w = new TPreViewHint(c.Lang);
    w->ShowHint(TPreviewTexts::For(c.Lang).EngineeringNotice, 1);
    uikit::NameControls(w);
    return w;
});

}  // namespace
