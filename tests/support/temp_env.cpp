/*
 * Creates unique temporary folders with mkdtemp and removes them recursively. It swaps environment
 * variables for a scope and restores them. It builds a temporary home by pointing HOME, the XDG
 * variables and the D-Bus address into one TempDir before re-creating the client settings. It also
 * runs the built ztcli through the shell, capturing its output in files. In TempHome, dir_ is
 * built first and destroyed last, so the variables are restored before the folder is removed.
 */
#include "temp_env.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/clientconfig.h"

namespace zt::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place, e.g. "/tmp/zt-test-XXXXXX", so a writable,
    // NUL-terminated copy is needed.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only folders removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Adds owner rwx to each entry so remove_all can empty folders a test made read-only;
        // errors go to ec, so the destructor never throws.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The prior value is captured before any change; when the variable was unset, old_ stays empty
    // and the destructor unsets it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {
std::string MakeDirs(const std::string& p) {
    fs::create_directories(p);
    return p;
}

// The user's own session bus (and keyring) stays out of reach: a bus that does not exist, unless a
// test runs a private one (its address lies in a "zt-keyring" folder).
std::string SessionBusFor(const TempDir& dir) {
    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Keeps an address that points into a private "/zt-keyring" bus; any other address is replaced
    // by a socket path that is never created.
    if (now && std::string(now).find("/zt-keyring") != std::string::npos) return now;
    return "unix:path=" + dir.path() + "/no-session-bus";
}
}  // namespace

// The cache folder is only named, not created, unlike home, data and config.
TempHome::TempHome()
    : dir_("zt-home"), home_("HOME", MakeDirs(dir_.path() + "/home")),
      data_("XDG_DATA_HOME", MakeDirs(dir_.path() + "/home/.local/share")),
      config_("XDG_CONFIG_HOME", MakeDirs(dir_.path() + "/home/.config")),
      cache_("XDG_CACHE_HOME", dir_.path() + "/home/.cache"), bus_("DBUS_SESSION_BUS_ADDRESS", SessionBusFor(dir_)) {
    // Runs in the body, after every ScopedEnv member is constructed, so the settings store sees
    // the temporary home.
    zt::RecreateClientConfig();
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    // Each quote closes, escapes and reopens, e.g. it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

CliResult RunZtcli(const TempDir& scratch, const std::vector<std::string>& args) {
    std::string cmd = ShellQuote(ZT_TEST_BINARY_DIR "/src/ztcli");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    const std::string out = scratch.file("out.txt"), err = scratch.file("err.txt");
    cmd += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    CliResult r;
    const int raw = std::system(cmd.c_str());
    // A run ended by a signal reports -1 rather than an exit code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

}  // namespace zt::test
