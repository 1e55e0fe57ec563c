#include "preview/office_convert.h"

#include <fcntl.h>
#include <signal.h>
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
                          bool killGroupAfter) {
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

}  // namespace zt
