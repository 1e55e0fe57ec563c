// A temporary home for one test: HOME and the XDG folders point into a fresh temporary folder for the
// sandbox's life and are restored afterwards; the folder is removed at the end.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zt::test {

class XdgSandbox {
public:
    XdgSandbox();
    ~XdgSandbox();
    XdgSandbox(const XdgSandbox&) = delete;
    XdgSandbox& operator=(const XdgSandbox&) = delete;

    const std::string& Root() const { return FRoot; }
    std::string Home() const { return FRoot + "/home"; }
    std::string DataHome() const { return FRoot + "/data"; }
    std::string ConfigHome() const { return FRoot + "/config"; }
    std::string RuntimeDir() const { return FRoot + "/run"; }
    // The client's config folder under this sandbox: DataHome() + "/Zt/".
    std::string ConfigPath() const { return DataHome() + "/Zt/"; }

    // "NAME=value" lines for a child process environment (HOME and XDG_*).
    std::map<std::string, std::string> Environment() const;

private:
    std::string FRoot;
    std::map<std::string, std::optional<std::string>> FSaved;
};

// Reads a whole file; empty when missing.
std::string ReadWholeFile(const std::string& path);
// Writes a whole file (parents must exist); false on failure.
bool WriteWholeFile(const std::string& path, const std::string& data);
bool PathExists(const std::string& path);

}  // namespace zt::test
