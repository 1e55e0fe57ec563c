// Time to the first page of each view family, on a generated fixture of each type: LibreOffice
// (cold: a new profile; warm: the same profile again) for csv, rtf and dxf and the Office and open
// document types LibreOffice makes from them; Ghostscript for ps, eps
// and a PostScript print file; libchm for a compiled help file (opened, contents read, start page
// read); the text view's decoding of a 2 MiB GB18030 file; and, when the window library is built,
// pictures decoded for the page view. The first page is ready when the view has what it draws.
//   view_bench [--runs N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../tests/preview/view_fixtures.h"
#include "preview/chm_reader.h"
#include "preview/edit_text_codec.h"
#include "preview/office_convert.h"
#include "preview/preview_select.h"

#ifdef ZT_BENCH_WITH_UI
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Runs step runs times and prints its best and median time; a failed step prints why.
void Measure(const char* family, const char* what, int runs, const std::function<bool(std::string&)>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        std::string error;
        auto t0 = Clock::now();
        if (!step(error)) {
            std::printf("%-12s %-28s failed: %s\n", family, what, error.c_str());
            return;
        }
        times.push_back(Ms(t0));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-12s %-28s best %9.1f ms   median %9.1f ms   (%d runs)\n", family, what, times.front(),
                times[times.size() / 2], runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
#ifdef ZT_BENCH_WITH_UI
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
#endif
    fs::path dir = fs::temp_directory_path() / ("zt-view-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::string p = (dir / name).string();
        zt::test::WriteFixture(p, bytes);
        return p;
    };
    std::printf("time to the first page (the view has what it draws)\n");

    // LibreOffice: the first conversion with a new profile, then the same profile again, for every
    // type it reads that it can also write here (the others are made by LibreOffice from these).
    if (!zt::FindSofficeProgram().empty()) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"table.csv", zt::test::CsvText()},
                                          {"letter.rtf", zt::test::RtfText()},
                                          {"drawing.dxf", zt::test::DxfText()}}) {
            file(name, bytes);
            names.push_back(name);
        }
        std::string make = "cd '" + dir.string() + "' && '" + zt::FindSofficeProgram() +
                           "' '-env:UserInstallation=file://" + (dir / "profile-make").string() +
                           "' --headless --norestore ";
        auto made = [&](const std::string& args, const std::string& out) {
            bool ok = std::system((make + args + " >/dev/null 2>&1").c_str()) == 0 && fs::exists(dir / out);
            if (ok) names.push_back(out);
            else std::printf("LibreOffice  %-28s cannot be made here: skipped\n", out.c_str());
        };
        for (const char* ext : {"doc", "docx", "odt"})
            made(std::string("--convert-to ") + ext + " letter.rtf", std::string("letter.") + ext);
        for (const char* ext : {"xls", "xlsx", "ods"})
            made(std::string("--convert-to ") + ext + " table.csv", std::string("table.") + ext);
        made("--convert-to odg drawing.dxf", "drawing.odg");
        std::string slidesError;
        if (!zt::FindProgramOnPath("gs").empty() &&
            zt::PostScriptToPdf(file("slides.ps", zt::test::PostScriptText(2)), (dir / "slides.pdf").string(), false,
                                slidesError)) {
            for (const char* ext : {"ppt", "pptx", "odp"})
                made(std::string("--infilter=impress_pdf_import --convert-to ") + ext + " slides.pdf",
                     std::string("slides.") + ext);
        }
        int profile = 0;
        for (const std::string& name : names) {
            std::string src = (dir / name).string();
            zt::TOfficeConvertOptions cold;
            Measure("LibreOffice", (name + " cold").c_str(), 1, [&](std::string& error) {
                cold.ProfileDir = (dir / ("profile-" + std::to_string(++profile))).string();
                std::string pdf;
                return zt::ConvertToPdf(src, (dir / "out").string(), pdf, error, cold);
            });
            Measure("LibreOffice", (name + " warm").c_str(), runs, [&](std::string& error) {
                std::string pdf;
                return zt::ConvertToPdf(src, (dir / "out").string(), pdf, error, cold);
            });
        }
    } else {
        std::printf("LibreOffice  not installed: skipped\n");
    }

    // Ghostscript under -dSAFER with its limits.
    if (!zt::FindProgramOnPath("gs").empty()) {
        std::string ps = file("ten.ps", zt::test::PostScriptText(10));
        std::string eps = file("box.eps", zt::test::EpsText());
        std::string prn = file("job.prn", zt::test::PostScriptText(3));
        std::string pdf = (dir / "gs.pdf").string();
        Measure("Ghostscript", "ps (10 pages)", runs,
                [&](std::string& e) { return zt::PostScriptToPdf(ps, pdf, false, e); });
        Measure("Ghostscript", "eps", runs, [&](std::string& e) { return zt::PostScriptToPdf(eps, pdf, true, e); });
        Measure("Ghostscript", "prn (PostScript, 3 pages)", runs,
                [&](std::string& e) { return zt::PostScriptToPdf(prn, pdf, false, e); });
    } else {
        std::printf("Ghostscript  not installed: skipped\n");
    }

    // libchm: open, read the contents and the start page.
    std::string chm = (dir / "help.chm").string();
    if (zt::test::MakeChm((dir / "chm").string(), chm)) {
        Measure("libchm", "chm (open, contents, page)", runs, [&](std::string& error) {
            zt::TChmReader reader;
            std::string page;
            return reader.Open(chm, error) && reader.Read(reader.HomePage(), page) && !reader.Contents().empty();
        });
    } else {
        std::printf("libchm       chmcmd not installed: skipped\n");
    }

    // Text: 2 MiB of GB18030 lines decoded as the text view does.
    std::string line = "\xD6\xD0\xCE\xC4 line of text in the legacy code page 0123456789\r\n";
    std::string text;
    while (text.size() < (2u << 20)) text += line;
    Measure("text", "txt 2 MiB GB18030", runs,
            [&](std::string&) { return !zt::DecodeEditText(text, zt::HSL_CN).Text.empty(); });

#ifdef ZT_BENCH_WITH_UI
    QImage img(2400, 1600, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    for (const char* fmt : {"png", "jpg", "gif", "bmp", "tiff", "webp"}) {
        std::string path = (dir / (std::string("picture.") + fmt)).string();
        // Qt cannot write GIF; ImageMagick can, from the PNG written before it.
        bool written =
            std::string(fmt) == "gif"
                ? std::system(("/usr/bin/convert '" + (dir / "picture.png").string() + "' '" + path + "' 2>/dev/null")
                                  .c_str()) == 0
                : img.save(QString::fromStdString(path), fmt);
        if (!written) {
            std::printf("image        %s cannot be written here: skipped\n", fmt);
            continue;
        }
        Measure("image", (std::string(fmt) + " 2400x1600").c_str(), runs, [&](std::string& error) {
            QImageReader reader(QString::fromStdString(path));
            QImage read = reader.read();
            error = reader.errorString().toStdString();
            return !read.isNull();
        });
    }
#else
    std::printf("image        needs the window library (built without it): skipped\n");
#endif
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
