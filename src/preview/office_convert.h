// Office documents (doc, docx, xls, pptx, wps, vsd, rtf, ...) become PDF through LibreOffice run
// headless: one conversion at a time in this process, with a user profile of its own (so a running
// desktop LibreOffice is neither used nor disturbed) and a time limit.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace zt {

// Runs a program (args[0], looked up in PATH when it has no "/") in a process group of its own with no
// input and no output, until it ends, cancel is set or timeoutMs passes; the group is then killed, and
// with killGroupAfter also once the program has ended (its helpers end with it).
struct TQuietRun {
    enum TEnd { Exited, NotStarted, TimedOut, Cancelled, Lost } End = NotStarted;
    int Status = -1;  // the exit status when End is Exited and the program exited normally, else -1
};
TQuietRun RunQuietProcess(std::vector<std::string> args, int timeoutMs, const std::atomic<bool>* cancel = nullptr,
                          bool killGroupAfter = false);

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

}  // namespace zt
