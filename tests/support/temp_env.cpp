#include "temp_env.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/clientconfig.h"

namespace zt::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only folders removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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
}  // namespace

TempHome::TempHome()
    : dir_("zt-home"),
      home_("HOME", MakeDirs(dir_.path() + "/home")),
      data_("XDG_DATA_HOME", MakeDirs(dir_.path() + "/home/.local/share")),
      config_("XDG_CONFIG_HOME", MakeDirs(dir_.path() + "/home/.config")),
      cache_("XDG_CACHE_HOME", dir_.path() + "/home/.cache") {
    zt::RecreateClientConfig();
}

}  // namespace zt::test
