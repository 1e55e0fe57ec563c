/*
 * Points HOME, the XDG folders and the D-Bus address into a fresh mkdtemp folder with five
 * subfolders, restores the six variables on destruction and removes the folder. Environment() is
 * the single source of the values, used both for this process and for child environments. Small
 * whole-file helpers complete it.
 */
#include "xdg_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt::test {

namespace {
const char* const kVars[] = {"HOME",           "XDG_DATA_HOME",           "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                             "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"};
}

XdgSandbox::XdgSandbox() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zt-sandbox-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    FRoot = made ? made : tmpl;
    for (const char* sub : {"/home", "/data", "/config", "/run", "/cache"}) mkdir((FRoot + sub).c_str(), 0700);
    for (const char* v : kVars) {
        const char* old = std::getenv(v);
        // An unset variable is stored as nullopt so the destructor unsets it instead of setting it
        // to an empty string.
        FSaved[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    for (const auto& [k, v] : Environment()) setenv(k.c_str(), v.c_str(), 1);
}

XdgSandbox::~XdgSandbox() {
    for (const auto& [k, v] : FSaved) {
        if (v) setenv(k.c_str(), v->c_str(), 1);
        else unsetenv(k.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
}

std::map<std::string, std::string> XdgSandbox::Environment() const {
    return {{"HOME", Home()},
            {"XDG_DATA_HOME", DataHome()},
            {"XDG_CONFIG_HOME", ConfigHome()},
            {"XDG_RUNTIME_DIR", RuntimeDir()},
            {"XDG_CACHE_HOME", FRoot + "/cache"},
            // No session bus: the user's desktop keyring stays out of reach.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + RuntimeDir() + "/no-session-bus"}};
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // The stream's state after the write, so both a failed open and a failed write yield false.
    return static_cast<bool>(out);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace zt::test
