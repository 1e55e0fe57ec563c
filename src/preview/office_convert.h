// Documents become PDF for the page view. Office documents (doc, docx, xls, pptx, wps, vsd, rtf,
// cdr, csv, ...) through LibreOffice run headless: one conversion at a time in this process, with a
// user profile of its own (so a running desktop LibreOffice is neither used nor disturbed) and a
// time limit. PostScript through Ghostscript, and CAJ through a caj2pdf program, each in a process of
// its own with resource limits and a time limit.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

// Runs a program (args[0], looked up in PATH when it has no "/") in a process group of its own with no
// input and no output, until it ends, cancel is set or timeoutMs passes; the group is then killed, and
// with killGroupAfter also once the program has ended (its helpers end with it).
struct TQuietRun {
    enum TEnd { Exited, NotStarted, TimedOut, Cancelled, Lost } End = NotStarted;
    int Status = -1;  // the exit status when End is Exited and the program exited normally, else -1
};
// Resource limits of the started program (0: none): CPU seconds, address space and the size of any
// file it writes, in bytes.
struct TProcessLimits {
    unsigned long CpuSeconds = 0;
    unsigned long long MemoryBytes = 0;
    unsigned long long FileBytes = 0;
};
TQuietRun RunQuietProcess(std::vector<std::string> args, int timeoutMs, const std::atomic<bool>* cancel = nullptr,
                          bool killGroupAfter = false, const TProcessLimits& limits = {});

struct TOfficeConvertOptions {
    std::string Program;     // soffice; "" finds it (FindSofficeProgram)
    std::string ProfileDir;  // LibreOffice user profile folder; "" uses the config folder's "lo_profile"
    int TimeoutMs = 60000;   // the conversion is killed after this
    const std::atomic<bool>* Cancel = nullptr;  // set: the conversion is killed at once
};

// Converts source into outDir (created when missing). True with the PDF's path, else false with a
// reason ("not installed", the time limit, the program's exit status or missing output).
bool ConvertToPdf(const std::string& source, const std::string& outDir, std::string& pdfPath, std::string& error,
                  const TOfficeConvertOptions& options = {});

// Options of the Ghostscript and caj2pdf conversions.
struct TPageConvertOptions {
    std::string Program;  // gs or caj2pdf; "" finds it on the PATH
    int TimeoutMs = 60000;
    TProcessLimits Limits = {60, 1ull << 30, 256ull << 20};  // CPU seconds, address space, output size
    const std::atomic<bool>* Cancel = nullptr;
};

// Whether a file's first bytes are PostScript: "%!", the binary EPS header (C5 D0 D3 C6), or a
// printer-job header that switches the printer to PostScript. A PCL print file is not.
bool IsPostScriptData(std::string_view head);

// PostScript or EPS (eps: cropped to its bounding box) into pdfPath with Ghostscript under -dSAFER.
bool PostScriptToPdf(const std::string& source, const std::string& pdfPath, bool eps, std::string& error,
                     const TPageConvertOptions& options = {});

// CAJ or KDH into pdfPath with the caj2pdf program ("" on the PATH; absent: false with a reason).
bool CajToPdf(const std::string& source, const std::string& pdfPath, std::string& error,
              const TPageConvertOptions& options = {});

}  // namespace zt
