// Temporary folders and environment overrides for tests, so that no test touches the real home.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt::test {

// A fresh folder under the system temporary folder, removed with its content on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zt-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a final "/".
    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable; restores the old state on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into one
// temporary folder (home/, home/.local/share, home/.config, home/.cache), restored on destruction;
// the session bus address names no bus, so that the desktop keyring of the user is never reached.
// GetConfigPath() then is dataHome() + "/Zt/". The process-wide settings store is re-created on
// construction so that it reads and writes inside the temporary home.
class TempHome {
public:
    TempHome();
    std::string home() const { return dir_.path() + "/home"; }
    std::string dataHome() const { return dir_.path() + "/home/.local/share"; }
    std::string configHome() const { return dir_.path() + "/home/.config"; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv config_;
    ScopedEnv cache_;
    ScopedEnv bus_;  // DBUS_SESSION_BUS_ADDRESS: never the user's own session bus
};

// s in single quotes for a POSIX shell.
std::string ShellQuote(const std::string& s);

// One run of the built ztcli with the given arguments, no input, in the current environment.
struct CliResult {
    int status = -1;  // the exit code; -1 when it did not exit normally
    std::string out;
    std::string err;
};
// Its output goes through files in scratch (out.txt, err.txt).
CliResult RunZtcli(const TempDir& scratch, const std::vector<std::string>& args);

}  // namespace zt::test
