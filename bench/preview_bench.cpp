// Preview speed: a 200-page PDF (time to the first page, then per page at 96 and 300 dpi) and a
// 50-page word-processing document turned into PDF by LibreOffice (cold: a new profile; warm: the
// same profile again).
//   preview_bench [--quick]
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "preview/office_convert.h"
#include "preview/preview_select.h"
#include "preview/ui/pdf_preview_frm.h"

namespace {

// Elapsed time from a until now, in milliseconds as a double so that times under one millisecond
// keep their fraction.
double Ms(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at; --quick cuts the per-page loop from 200 pages to 20.
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // The last argument 0 keeps a QT_QPA_PLATFORM already set in the environment; otherwise the
    // offscreen platform lets QApplication start with no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent runs from writing each other's files.
    fs::path dir = fs::temp_directory_path() / ("zt-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // A 200-page PDF with text and lines on every page.
    std::string pdf = (dir / "big.pdf").string();
    {
        QPdfWriter w(QString::fromStdString(pdf));
        QPainter p(&w);
        for (int i = 0; i < 200; ++i) {
            // The writer starts with one page open, so a new page is added before every page but
            // the first, giving exactly 200.
            if (i) w.newPage();
            for (int line = 0; line < 40; ++line)
                p.drawText(400, 400 + line * 280, QString("Page %1 line %2: the quick brown fox").arg(i + 1).arg(line));
            p.drawRect(300, 300, 8000, 12000);
        }
    }
    // The clock starts before the file is read, so time to first page covers reading, Load and the
    // first render together.
    auto t0 = std::chrono::steady_clock::now();
    QFile f(QString::fromStdString(pdf));
    f.open(QIODevice::ReadOnly);
    zt::TPdfPageView view;
    view.Load(f.readAll());
    QImage first = view.RenderPage(0, 96);
    double firstMs = Ms(t0);
    std::printf("pdf 200 pages: time to first page at 96 dpi: %.1f ms (%d pages)\n", firstMs, view.PageCount());
    int pages = quick ? 20 : 200;
    // Each resolution renders the same first pages again; per-page time is the total divided by
    // pages, e.g. 2000 ms over 20 pages prints 100 ms.
    for (double dpi : {96.0, 300.0}) {
        auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < pages; ++i) view.RenderPage(i, dpi);
        std::printf("pdf render per page at %.0f dpi: %.1f ms (%d pages)\n", dpi, Ms(t) / pages, pages);
    }

    // A 50-page document made from HTML with page breaks.
    if (zt::FindSofficeProgram().empty()) {
        std::printf("LibreOffice not installed: conversion skipped\n");
        return 0;
    }
    std::string html = (dir / "fifty.html").string();
    {
        std::ofstream h(html);
        h << "<html><body>";
        for (int i = 0; i < 50; ++i) {
            h << "<h1 style=\"page-break-before: always\">Chapter " << i + 1 << "</h1>";
            for (int k = 0; k < 12; ++k) h << "<p>Paragraph " << k << " of chapter " << i + 1 << ", some words.</p>";
        }
        h << "</body></html>";
    }
    std::string profile = (dir / "profile").string();
    // The HTML is first turned into the docx input with its own profile; that profile is then
    // removed so it cannot warm the timed conversions.
    std::string cmd = "cd '" + dir.string() + "' && '" + zt::FindSofficeProgram() + "' -env:UserInstallation=file://" +
                      profile + " --headless --convert-to 'docx:MS Word 2007 XML' fifty.html >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return 1;
    fs::remove_all(profile);
    std::string docx = (dir / "fifty.docx").string();
    zt::TOfficeConvertOptions options;
    // A new profile folder: the first ConvertToPdf has to build it (cold), the second finds it
    // ready (warm).
    options.ProfileDir = (dir / "profile2").string();
    for (const char* run : {"cold", "warm"}) {
        auto t = std::chrono::steady_clock::now();
        std::string out, error;
        bool ok = zt::ConvertToPdf(docx, (dir / "out").string(), out, error, options);
        double ms = Ms(t);
        // Stays -1 when the conversion failed, so the printed page count shows the failure.
        int n = -1;
        if (ok) {
            QFile o(QString::fromStdString(out));
            o.open(QIODevice::ReadOnly);
            zt::TPdfPageView pv;
            pv.Load(o.readAll());
            n = pv.PageCount();
        }
        std::printf("docx 50 pages to pdf (%s): %.0f ms, %d pages%s%s\n", run, ms, n,
                    ok ? "" : ", failed: ", error.c_str());
    }
    fs::remove_all(dir);
    return 0;
}
