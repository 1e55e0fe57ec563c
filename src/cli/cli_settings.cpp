// ztcli server, language and login: the settings and the session that every other command uses.
#include <iostream>

#include "cli/cli_common.h"
#include "common/clientconfig.h"
#include "signin/signin_request.h"

namespace zt::cli {
namespace {

const char* kServerUsage = "server HOST PORT [--ssl]";
const char* kLanguageUsage = "language 1|2";
const char* kLoginUsage =
    "login NAME PASSWORD [--remember]\n"
    "                 --remember: keep the password for automatic sign-in (in the desktop keyring)";

// Only writes the settings and saves them; no connection is made. Leaving out --ssl turns SSL off,
// so re-running without it clears an earlier --ssl.
int Server(const Options&, const std::vector<std::string>& raw) {
    const TArgs args = ParseArgs(raw, {}, {"--ssl"});
    if (!args.ok || args.positional.size() != 2) return UsageError(kServerUsage);
    const auto port = ParseInt32(args.positional[1]);
    // The host must be non-empty and the port 1 to 65535. "0" and "70000" are usage errors.
    if (args.positional[0].empty() || !port || *port <= 0 || *port > 65535) return UsageError(kServerUsage);
    TClientConfigX& config = ClientConfig();
    config.SetServerHost(args.positional[0]);
    config.SetServerPort(*port);
    config.SetIsSSL(args.Has("--ssl"));
    config.Save();
    return kExitOk;
}

// "1" selects HSL_ENG and "2" selects HSL_CN. Any other argument, "01" included, is a usage error.
int Language(const Options&, const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "1" && args[0] != "2")) return UsageError(kLanguageUsage);
    TClientConfigX& config = ClientConfig();
    config.SetSysLanguage(args[0] == "1" ? HSL_ENG : HSL_CN);
    config.Save();
    return kExitOk;
}

// Signs in with the stored host, port and SSL setting, then stores the session with StoreSignIn so
// other commands can use it.
int Login(const Options& options, const std::vector<std::string>& raw) {
    const TArgs parsed = ParseArgs(raw, {}, {"--remember"});
    if (!parsed.ok || parsed.positional.size() != 2) return UsageError(kLoginUsage);
    const std::vector<std::string>& args = parsed.positional;
    TClientConfigX& config = ClientConfig();
    // Without --remember the stored flag is left as it was, not cleared.
    if (parsed.Has("--remember")) config.SetSaveLoginInfo(true);
    const std::string host = config.ServerHost();
    const int port = config.ServerPort();
    const bool ssl = config.IsSSL();
    const TSignInRequestResult r =
        RequestSignIn(host, port, ssl, args[0], args[1], static_cast<int>(config.SysLanguage()),
                      options.timeoutMs >= 0 ? options.timeoutMs : 20000);
    if (!r.Ok) {
        // An empty error text is reported as a missing address or port.
        PrintError(r.ErrorText.empty() ? "sign-in failed (no server address or port stored)" : r.ErrorText);
        return kExitFailed;
    }
    config.SetLoginName(args[0]);
    StoreSignIn(config, host, port, ssl, r.UserId, r.Identity, r.UserName, args[1]);
    // The command line keeps the name it signed in with, whether or not the password is kept.
    if (config.LoginName() != args[0]) {
        config.SetLoginName(args[0]);
        config.Save();
    }
    // The printed id and name are the ones returned by the sign-in, not the name typed.
    std::cout << "UserId2=" << r.UserId << " UserName=" << r.UserName << std::endl;
    return kExitOk;
}

Registrar rServer{"server", kServerUsage, Server};
Registrar rLanguage{"language", kLanguageUsage, Language};
Registrar rLogin{"login", kLoginUsage, Login};

}  // namespace
}  // namespace zt::cli
