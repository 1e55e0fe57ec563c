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
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        error = "cannot start LibreOffice";
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            error = "LibreOffice ended unexpectedly";
            return false;
        }
        bool cancelled = options.Cancel && options.Cancel->load();
        if (cancelled || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            error = cancelled ? "conversion cancelled" : "conversion took longer than the time limit";
            ::unlink(pdfPath.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Helper processes of the conversion end with it.
    ::kill(-pid, SIGKILL);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "LibreOffice failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return false;
    }
    if (!Exists(pdfPath)) {
        error = "LibreOffice could not convert the document";
        return false;
    }
    return true;
}

}  // namespace zt
