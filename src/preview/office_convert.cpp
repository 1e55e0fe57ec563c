/*
 * Runs external converters as silent child processes and turns each outcome into a bool plus a
 * message. RunQuietProcess forks into a new process group with stdio on /dev/null and optional
 * rlimits. It polls every 20 ms until the child exits, the deadline passes or cancel is set, and
 * kills the group in the last two cases. ConvertToPdf (LibreOffice), PostScriptToPdf (Ghostscript)
 * and CajToPdf build argument lists and delete any old output first. ConversionEnded then checks
 * the run, the exit status and that a non-empty PDF exists. One process-wide mutex makes
 * LibreOffice conversions run one at a time.
 */
#include "preview/office_convert.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/folders.h"
#include "common/wait_guard.h"
#include "preview/preview_select.h"

namespace zt {

namespace {

// Held only by ConvertToPdf, so concurrent calls never run two of its soffice processes at once.
std::mutex& ConversionLock() {
    static std::mutex m;
    return m;
}

// "file://" URL of an absolute path, with the characters that a URL cannot hold escaped.
std::string FileUrl(const std::string& path) {
    // Every byte outside the kept set becomes %XX in upper-case hex: a space becomes %20, and each
    // byte of a multi-byte UTF-8 character is escaped on its own.
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Only a regular file of at least one byte counts, so an empty PDF is reported as a failed
// conversion.
bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// How a converter's run ended: true when it exited well and left the PDF, else false with the
// reason (a cancelled or timed-out run leaves no output behind).
bool ConversionEnded(const std::string& what, const TQuietRun& run, const std::string& pdfPath, std::string& error) {
    // Only the cancelled, timed-out and non-zero-status paths delete the PDF; NotStarted and Lost
    // leave any file as it is.
    switch (run.End) {
        case TQuietRun::NotStarted: error = "cannot start " + what; return false;
        case TQuietRun::Lost: error = what + " ended unexpectedly"; return false;
        case TQuietRun::Cancelled:
        case TQuietRun::TimedOut:
            error =
                run.End == TQuietRun::Cancelled ? "conversion cancelled" : "conversion took longer than the time limit";
            ::unlink(pdfPath.c_str());
            return false;
        case TQuietRun::Exited: break;
    }
    if (run.Status != 0) {
        error = what + " failed (status " + std::to_string(run.Status) + ")";
        ::unlink(pdfPath.c_str());
        return false;
    }
    if (!Exists(pdfPath)) {
        error = what + " could not convert the document";
        return false;
    }
    return true;
}

}  // namespace

// A failed fork returns the run as constructed, and a failed exec shows up as Exited with status
// 127. A limit of 0 is skipped. Core files are turned off whenever any limit is set.
TQuietRun RunQuietProcess(std::vector<std::string> args, int timeoutMs, const std::atomic<bool>* cancel,
                          bool killGroupAfter, const TProcessLimits& limits) {
    TQuietRun run;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        auto limit = [](int resource, unsigned long long value) {
            if (value == 0) return;
            struct rlimit r {};
            // Soft and hard limits are set equal, so the program cannot raise its own limit.
            r.rlim_cur = r.rlim_max = static_cast<rlim_t>(value);
            ::setrlimit(resource, &r);
        };
        limit(RLIMIT_CPU, limits.CpuSeconds);
        limit(RLIMIT_AS, limits.MemoryBytes);
        limit(RLIMIT_FSIZE, limits.FileBytes);
        if (limits.CpuSeconds || limits.MemoryBytes || limits.FileBytes) {
            struct rlimit none {};  // a limited program that is stopped leaves no core file
            ::setrlimit(RLIMIT_CORE, &none);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    NoteBlockingWait("waiting for a program");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // WNOHANG polling every 20 ms lets the cancel flag and the deadline be checked while the child
    // runs.
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            run.End = TQuietRun::Lost;
            return run;
        }
        const bool cancelled = cancel && cancel->load();
        if (cancelled || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.End = cancelled ? TQuietRun::Cancelled : TQuietRun::TimedOut;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Kills whatever the program left running in its group after it exited.
    if (killGroupAfter) ::kill(-pid, SIGKILL);
    run.End = TQuietRun::Exited;
    // A child ended by a signal reports Status -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The PDF is named after the source without its last extension: "report.v2.docx" gives
// "report.v2.pdf" in outDir, and a name without a dot just gets ".pdf". Deleting the old PDF first
// keeps a stale file from passing the existence check.
bool ConvertToPdf(const std::string& source, const std::string& outDir, std::string& pdfPath, std::string& error,
                  const TOfficeConvertOptions& options) {
    std::string program = options.Program.empty() ? FindSofficeProgram() : options.Program;
    if (program.empty()) {
        error = "LibreOffice is not installed";
        return false;
    }
    std::string profile = options.ProfileDir.empty() ? GetConfigPath() + "lo_profile" : options.ProfileDir;
    EnsureDirectory(profile);
    EnsureDirectory(outDir);
    std::string base = ExtractFileName(source);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    pdfPath = IncludeTrailingSlash(outDir) + base + ".pdf";
    ::unlink(pdfPath.c_str());

    std::lock_guard<std::mutex> one(ConversionLock());
    // soffice runs with the profile folder as its user installation, given as an escaped file URL,
    // and converts source into outDir.
    std::vector<std::string> args = {program,        "-env:UserInstallation=" + FileUrl(profile),
                                     "--headless",   "--invisible",
                                     "--norestore",  "--nologo",
                                     "--nodefault",  "--nolockcheck",
                                     "--convert-to", "pdf",
                                     "--outdir",     outDir,
                                     source};
    return ConversionEnded("LibreOffice", RunQuietProcess(std::move(args), options.TimeoutMs, options.Cancel, true),
                           pdfPath, error);
}

// Accepts text starting "%!", the 4-byte marker checked next, or a PJL job whose "@PJL ENTER
// LANGUAGE" line names PostScript in any case. "= postscript" is accepted, "= PCL" is not. Only
// head is searched.
bool IsPostScriptData(std::string_view head) {
    if (head.substr(0, 2) == "%!") return true;
    if (head.substr(0, 4) == "\xC5\xD0\xD3\xC6") return true;
    // A job that starts with the printer-job escape (ESC %-12345X) and names its language.
    if (head.substr(0, 9) != "\x1B%-12345X") return false;
    size_t enter = head.find("@PJL ENTER LANGUAGE");
    if (enter == std::string_view::npos) return false;
    size_t eol = head.find('\n', enter);
    std::string line(head.substr(enter, eol == std::string_view::npos ? std::string_view::npos : eol - enter));
    for (char& c : line) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return line.find("POSTSCRIPT") != std::string::npos;
}

bool PostScriptToPdf(const std::string& source, const std::string& pdfPath, bool eps, std::string& error,
                     const TPageConvertOptions& options) {
    std::string program = options.Program.empty() ? FindProgramOnPath("gs") : options.Program;
    if (program.empty()) {
        error = "Ghostscript is not installed";
        return false;
    }
    // -dSAFER: the document may read no file but itself and write none but the output and the
    // temporary folder, which is the output's own folder here (the shared one would be open to it).
    size_t slash = pdfPath.rfind('/');
    // Keeps the trailing slash; a path with no slash uses "." so temporary files go to the current
    // folder.
    const std::string ownFolder = slash == std::string::npos ? "." : pdfPath.substr(0, slash + 1);
    // Runs gs through env so that TMPDIR and TEMP are set for that program alone.
    std::vector<std::string> args = {
        "env",     "TMPDIR=" + ownFolder, "TEMP=" + ownFolder,      program, "-dSAFER", "-dBATCH", "-dNOPAUSE",
        "-dQUIET", "-sDEVICE=pdfwrite",   "-sOutputFile=" + pdfPath};
    // -dEPSCrop crops the page to the EPS bounding box.
    if (eps) args.push_back("-dEPSCrop");
    args.push_back("-f");
    args.push_back(source);
    ::unlink(pdfPath.c_str());
    return ConversionEnded("Ghostscript",
                           RunQuietProcess(std::move(args), options.TimeoutMs, options.Cancel, true, options.Limits),
                           pdfPath, error);
}

bool CajToPdf(const std::string& source, const std::string& pdfPath, std::string& error,
              const TPageConvertOptions& options) {
    // The output is deleted first, so ConversionEnded finds a PDF only if caj2pdf wrote it in this
    // run.
    std::string program = options.Program.empty() ? FindProgramOnPath("caj2pdf") : options.Program;
    if (program.empty()) {
        error = "caj2pdf is not installed";
        return false;
    }
    ::unlink(pdfPath.c_str());
    return ConversionEnded("caj2pdf",
                           RunQuietProcess({program, "convert", source, "-o", pdfPath}, options.TimeoutMs,
                                           options.Cancel, true, options.Limits),
                           pdfPath, error);
}

}  // namespace zt
