// Documents for the views, made here or by the Debian tool that writes the format: compiled help
// by chmcmd, PostScript and EPS written by hand (Ghostscript reads them), a PCL print job, RTF and
// CSV text. Shared by the view tests, the screenshots and the benchmark.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zt::test {

inline void WriteFixture(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PostScript document of pages pages, each with its number in large type.
inline std::string PostScriptText(int pages, const std::string& title = "PostScript page") {
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
    for (int i = 1; i <= pages; ++i) {
        ps += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n" +
              "/Helvetica findfont 36 scalefont setfont 72 700 moveto (" + title + " " + std::to_string(i) +
              ") show\n72 400 moveto 500 400 lineto 500 650 lineto closepath stroke\nshowpage\n";
    }
    return ps + "%%EOF\n";
}

// An EPS drawing with its bounding box (Ghostscript crops the page to it).
inline std::string EpsText() {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 300 200\n%%EndComments\n"
           "newpath 10 10 moveto 290 10 lineto 290 190 lineto 10 190 lineto closepath 4 setlinewidth stroke\n"
           "/Helvetica findfont 28 scalefont setfont 40 90 moveto (EPS drawing) show\n%%EOF\n";
}

// A PCL print job (reset, a line of text, form feed): no PostScript in it.
inline std::string PclJobBytes() {
    return std::string(
               "\x1B"
               "E\x1B&l0O\x1B(s0p12h10v0s0b3T") +
           "PCL job\r\n\f\x1B"
           "E";
}

inline std::string RtfText() {
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs32 Rich text letter\\par "
           "\\b Bold line\\b0\\par Second paragraph.\\par}";
}

// A drawing exchange file: one line and one circle.
inline std::string DxfText() {
    return "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n30\n0.0\n11\n100.0\n21\n50.0\n31\n0.0\n"
           "0\nCIRCLE\n8\n0\n10\n50.0\n20\n25.0\n30\n0.0\n40\n20.0\n0\nENDSEC\n0\nEOF\n";
}

inline std::string CsvText() { return "Item,Count,Price\nApples,3,1.20\nPears,5,0.80\nPlums,12,2.50\n"; }

// A compiled help file at out (two pages, one in a sub-folder, a nested table of contents with a
// Chinese title, a start page); false when chmcmd is missing or fails.
inline bool MakeChm(const std::string& dir, const std::string& out) {
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/sub");
    WriteFixture(dir + "/p.hhp",
                 "[OPTIONS]\r\nCompiled file=help.chm\r\nContents file=toc.hhc\r\nDefault topic=intro.htm\r\n"
                 "Title=Help\r\n\r\n[FILES]\r\nintro.htm\r\nsub/page2.htm\r\n");
    WriteFixture(dir + "/intro.htm",
                 "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                 "<title>Intro</title></head><body><h1>Introduction 简介</h1><p>Start here. "
                 "<a href=\"sub/page2.htm#top\">Next page</a></p></body></html>");
    WriteFixture(dir + "/sub/page2.htm",
                 "<html><body><h1>Second page</h1><p><a href=\"../intro.htm\">Back</a></p></body></html>");
    WriteFixture(dir + "/toc.hhc",
                 "<html><body><ul>\n<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"简介\">"
                 "<param name=\"Local\" value=\"intro.htm\"></object>\n<ul><li><object type=\"text/sitemap\">"
                 "<param name=\"Name\" value=\"Second &amp; last\"><param name=\"Local\" value=\"sub/page2.htm\">"
                 "</object></ul>\n</ul></body></html>");
    std::string cmd = "cd '" + dir + "' && chmcmd p.hhp >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    std::error_code ec;
    fs::rename(dir + "/help.chm", out, ec);
    return !ec && fs::exists(out);
}

}  // namespace zt::test
