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
#include "preview/preview_select.h"

namespace zt {

namespace {

std::mutex& ConversionLock() {
    static std::mutex m;
    return m;
}

// "file://" URL of an absolute path, with the characters that a URL cannot hold escaped.
std::string FileUrl(const std::string& path) {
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

bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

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
            r.rlim_cur = r.rlim_max = static_cast<rlim_t>(value);
            ::setrlimit(resource, &r);
        };
        limit(RLIMIT_CPU, limits.CpuSeconds);
        limit(RLIMIT_AS, limits.MemoryBytes);
        limit(RLIMIT_FSIZE, limits.FileBytes);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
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
    if (killGroupAfter) ::kill(-pid, SIGKILL);
    run.End = TQuietRun::Exited;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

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
    std::vector<std::string> args = {program,        "-env:UserInstallation=" + FileUrl(profile),
                                     "--headless",   "--invisible",
                                     "--norestore",  "--nologo",
                                     "--nodefault",  "--nolockcheck",
                                     "--convert-to", "pdf",
                                     "--outdir",     outDir,
                                     source};
    const TQuietRun run = RunQuietProcess(std::move(args), options.TimeoutMs, options.Cancel, true);
    switch (run.End) {
        case TQuietRun::NotStarted: error = "cannot start LibreOffice"; return false;
        case TQuietRun::Lost: error = "LibreOffice ended unexpectedly"; return false;
        case TQuietRun::Cancelled:
        case TQuietRun::TimedOut:
            error =
                run.End == TQuietRun::Cancelled ? "conversion cancelled" : "conversion took longer than the time limit";
            ::unlink(pdfPath.c_str());
            return false;
        case TQuietRun::Exited: break;
    }
    if (run.Status != 0) {
        error = "LibreOffice failed (status " + std::to_string(run.Status) + ")";
        return false;
    }
    if (!Exists(pdfPath)) {
        error = "LibreOffice could not convert the document";
        return false;
    }
    return true;
}

namespace {

// Runs a page converter whose output is pdfPath; the common ends of Ghostscript and caj2pdf.
bool RunPageConverter(const char* what, std::vector<std::string> args, const std::string& pdfPath, std::string& error,
                      const TPageConvertOptions& options) {
    ::unlink(pdfPath.c_str());
    const TQuietRun run = RunQuietProcess(std::move(args), options.TimeoutMs, options.Cancel, true, options.Limits);
    switch (run.End) {
        case TQuietRun::NotStarted: error = std::string("cannot start ") + what; return false;
        case TQuietRun::Lost: error = std::string(what) + " ended unexpectedly"; return false;
        case TQuietRun::Cancelled:
        case TQuietRun::TimedOut:
            error =
                run.End == TQuietRun::Cancelled ? "conversion cancelled" : "conversion took longer than the time limit";
            ::unlink(pdfPath.c_str());
            return false;
        case TQuietRun::Exited: break;
    }
    if (run.Status != 0 || !Exists(pdfPath)) {
        error = std::string(what) + " could not convert the document";
        if (run.Status != 0) error += " (status " + std::to_string(run.Status) + ")";
        ::unlink(pdfPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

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
    // -dSAFER: the document may read no file but itself and write none but the output.
    std::vector<std::string> args = {
        program, "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdfPath};
    if (eps) args.push_back("-dEPSCrop");
    args.push_back("-f");
    args.push_back(source);
    return RunPageConverter("Ghostscript", std::move(args), pdfPath, error, options);
}

bool CajToPdf(const std::string& source, const std::string& pdfPath, std::string& error,
              const TPageConvertOptions& options) {
    std::string program = options.Program.empty() ? FindProgramOnPath("caj2pdf") : options.Program;
    if (program.empty()) {
        error = "caj2pdf is not installed";
        return false;
    }
    return RunPageConverter("caj2pdf", {program, "convert", source, "-o", pdfPath}, pdfPath, error, options);
}

}  // namespace zt
