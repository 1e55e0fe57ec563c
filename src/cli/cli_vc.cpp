// ztcli commands of version control, latest versions, batch download and the mail test.
// Outcome rows go to standard output as "name: text"; questions are read from standard input
// ("y"/"n", or "o"/"a"/"c" for ok, all, cancel), and with nothing to read the answer is the safe
// one (no, cancel): newer local work is never overwritten unasked.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/cli_registry.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/unicode.h"
#include "latest/get_new_ver.h"
#include "mail/smtp_ex.h"
#include "protocol/robot_client.h"
#include "vc/batch_download.h"
#include "vc/diff_model.h"
#include "vc/robot_vc_server.h"
#include "vc/vc_paths.h"
#include "vc/version_control.h"

namespace zt::cli {
namespace {

// The read timeout for checkout, checkin, cancel and diff. latest and getfiles use 30000 ms, and
// --timeout overrides both through Settings.
constexpr int kVcTimeoutMs = 120000;

// All prompts and messages go to stderr so stdout holds only outcome rows. Titles are ignored, and
// each answer is one line of stdin.
class CliPrompter : public Prompter {
public:
    void Info(const std::string&, const std::string& text) override { std::cerr << text << "\n"; }
    void Error(const std::string&, const std::string& text) override { std::cerr << "ztcli: " << text << "\n"; }
    // Only "y" or "yes", in any case, means yes. Empty input and end of input mean no.
    bool YesNo(const std::string&, const std::string& text) override {
        std::cerr << text << " [y/N] " << std::flush;
        const std::string a = AsciiLower(ReadAnswer());
        return a == "y" || a == "yes";
    }
    // The offered choices are ignored. "o", "ok", "y" and "yes" give Ok; "a" and "all" give All;
    // anything else, including end of input, gives Cancel.
    Answer Ask(const std::string&, const std::string& text, const std::vector<Answer>&) override {
        std::cerr << text << " [o(k)/a(ll)/C(ancel)] " << std::flush;
        const std::string a = AsciiLower(ReadAnswer());
        if (a == "o" || a == "ok" || a == "y" || a == "yes") return Answer::Ok;
        if (a == "a" || a == "all") return Answer::All;
        return Answer::Cancel;
    }

private:
    // At end of input a newline ends the open prompt line, and the empty answer maps to No or
    // Cancel.
    static std::string ReadAnswer() {
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::cerr << "\n";
            return {};
        }
        return TrimControl(line);
    }
};

// Prints each outcome row to stdout and counts the rows in rows.
class CliReporter : public TVcReporter {
public:
    int rows = 0;
    void Report(const std::string& name, const std::string& text) override {
        // Flushed per row so progress shows during long transfers.
        std::cout << name << ": " << text << "\n" << std::flush;
        ++rows;
    }
};

// KEY:NAME pairs; false when one is malformed.
bool KeyNames(const std::vector<std::string>& items, std::vector<std::string>& keys, std::vector<std::string>& names) {
    for (const auto& it : items) {
        const size_t c = it.find(':');
        if (c == std::string::npos || !ParseInt64(it.substr(0, c)) || c + 1 >= it.size()) return false;
        keys.push_back(std::to_string(*ParseInt64(it.substr(0, c))));
        names.push_back(it.substr(c + 1));
    }
    return !keys.empty();
}

// Like KeyNames without names: "007" becomes "7", and any non-integer or an empty list fails.
bool Keys(const std::vector<std::string>& items, std::vector<std::string>& keys) {
    for (const auto& it : items) {
        if (!ParseInt64(it)) return false;
        keys.push_back(std::to_string(*ParseInt64(it)));
    }
    return !keys.empty();
}

// Any --timeout of 0 or more, including 0, replaces the command's default.
TRobotClientSettings Settings(const Options& o, int defaultTimeout) {
    TRobotClientSettings s = RobotClientSettings(ClientConfig());
    s.ReadTimeout = o.timeoutMs >= 0 ? o.timeoutMs : defaultTimeout;
    return s;
}

int Language() { return static_cast<int>(ClientConfig().SysLanguage()); }

// Makes DIR absolute against the current directory and ends it with '/'. "out" in /home/u gives
// "/home/u/out/". "" stays "", and if getcwd fails the path stays relative.
std::string AbsoluteFolder(const std::string& dir) {
    std::string d = dir;
    if (!d.empty() && d[0] != '/') {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) != nullptr) d = std::string(buf) + "/" + d;
    }
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

const char* kCheckoutUsage = "checkout KEY:NAME... --to DIR [--keep-local]";
const char* kCheckinUsage = "checkin KEY...";
const char* kCancelUsage = "cancel-checkout KEY...";
const char* kWorkpathUsage = "workpath FOLDER DIR   (FOLDER 0 sets the work root)";
const char* kDiffUsage = "diff OWNER FOLDER [--local DIR] [--differences]";
const char* kLatestUsage = "latest OWNER FOLDER [--to DIR] [--sub]";
const char* kGetfilesUsage = "getfiles KEY:NAME... --to DIR";
const char* kMailUsage = "mailtest PARAMS --to ADDR";

// --to and at least one KEY:NAME are required. The exit is 0 only when every key is reported as
// succeeded.
int RunCheckout(const Options& o, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {"--to"}, {"--keep-local"});
    std::vector<std::string> keys, names;
    if (!p.ok || !p.Value("--to") || !KeyNames(p.positional, keys, names)) return UsageError(kCheckoutUsage);
    TRobotVcServer server(Settings(o, kVcTimeoutMs));
    CliReporter reporter;
    CliPrompter prompter;
    TVersionControl vc(server, reporter, prompter, GetConfigPath(), Language());
    const std::string folder = AbsoluteFolder(*p.Value("--to"));
    vc.Checkout(keys, names, folder, p.Has("--keep-local"), false);
    return vc.SucceededCount() == static_cast<int>(keys.size()) ? kExitOk : kExitFailed;
}

int RunCheckinOrCancel(const Options& o, const std::vector<std::string>& args, bool checkin) {
    const TArgs p = ParseArgs(args, {}, {});
    std::vector<std::string> keys;
    if (!p.ok || !Keys(p.positional, keys)) return UsageError(checkin ? kCheckinUsage : kCancelUsage);
    TRobotVcServer server(Settings(o, kVcTimeoutMs));
    CliReporter reporter;
    CliPrompter prompter;
    TVersionControl vc(server, reporter, prompter, GetConfigPath(), Language());
    // The names shown for files without a record are their keys.
    if (checkin) vc.BathCheckin(keys, keys);
    else vc.CancelCheckout(keys, keys);
    return vc.SucceededCount() == static_cast<int>(keys.size()) ? kExitOk : kExitFailed;
}

// A FOLDER of 0 or less sets the work root in the settings, creating the directory only after a
// yes. A positive FOLDER has its path set through SetWorkPath.
int RunWorkpath(const Options&, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {}, {});
    if (!p.ok || p.positional.size() != 2 || !ParseInt64(p.positional[0])) return UsageError(kWorkpathUsage);
    const int64_t folder = *ParseInt64(p.positional[0]);
    const std::string dir = AbsoluteFolder(p.positional[1]);
    CliPrompter prompter;
    if (folder <= 0) {
        const TWorkPathTexts t = TWorkPathTexts::For(Language());
        if (!LocalFolderExists(dir)) {
            // A no, or no answer at all, exits 1 without saving anything.
            if (!prompter.YesNo(t.Hint, t.Create)) return kExitFailed;
            if (!EnsureDirectory(dir)) {
                prompter.Error(t.Hint, t.CreateFailed);
                return kExitFailed;
            }
        }
        ClientConfig().SetWorkRoot(dir);
        ClientConfig().Save();
        std::cout << t.Saved << "\n";
        return kExitOk;
    }
    if (!SetWorkPath(GetConfigPath(), folder, dir, prompter, Language())) return kExitFailed;
    std::cout << folder << ": " << dir << "\n";
    return kExitOk;
}

// Compares a server folder with a local directory and prints both paths, then one row per compared
// pair.
int RunDiff(const Options& o, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {"--local"}, {"--differences"});
    if (!p.ok || p.positional.size() != 2 || !ParseInt64(p.positional[0]) || !ParseInt64(p.positional[1]))
        return UsageError(kDiffUsage);
    TRobotVcServer server(Settings(o, kVcTimeoutMs));
    CliPrompter prompter;
    TDiffView view(server, prompter, GetConfigPath(), ClientConfig().WorkRoot(), Language());
    view.Init(static_cast<int32_t>(*ParseInt64(p.positional[0])), *ParseInt64(p.positional[1]));
    // The local path is set after Init and before Refresh, so the refresh compares against it.
    if (p.Value("--local")) view.SetLocalPath(AbsoluteFolder(*p.Value("--local")));
    view.Refresh();
    if (p.Has("--differences")) view.ShowDifference();
    std::cout << "server: " << view.ServerPathText() << "\n"
              << "local: " << view.LocalPath() << "\n";
    // One line per row: draw type, server name, check-out user, local name ("-" for a filler).
    for (size_t i = 0; i < view.ServerRows().size(); ++i) {
        const TDiffRow& s = view.ServerRows()[i];
        const TDiffRow& l = view.LocalRows()[i];
        // Where the server side is a filler, the local row's draw type describes the pair.
        const int code = s.Filler ? l.DrawType : s.DrawType;
        std::cout << code << "\t" << (s.Filler ? "-" : s.Item.Name + (s.Item.IsFolder ? "/" : "")) << "\t"
                  << (s.Filler || s.Item.CheckOutUser.empty() ? "-" : s.Item.CheckOutUser) << "\t"
                  << (l.Filler ? "-" : l.Item.Name + (l.Item.IsFolder ? "/" : "")) << "\n";
    }
    return kExitOk;
}

// Init returns the default target. --to replaces it, and a refused or failed Confirm exits 1.
int RunLatest(const Options& o, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {"--to"}, {"--sub"});
    if (!p.ok || p.positional.size() != 2 || !ParseInt64(p.positional[0]) || !ParseInt64(p.positional[1]))
        return UsageError(kLatestUsage);
    TRobotVcServer server(Settings(o, 30000));
    CliReporter reporter;
    CliPrompter prompter;
    TGetNewVer g(server, reporter, prompter, GetConfigPath(), ClientConfig().WorkRoot(), Language());
    std::string target = g.Init(static_cast<int32_t>(*ParseInt64(p.positional[0])), *ParseInt64(p.positional[1]));
    if (p.Value("--to")) target = AbsoluteFolder(*p.Value("--to"));
    if (!g.Confirm(target, p.Has("--sub"))) return kExitFailed;
    return kExitOk;
}

// The target is derived from --to by BatchDownloadTarget and created before any connection. The
// exit is 1 if any file failed.
int RunGetfiles(const Options& o, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {"--to"}, {});
    std::vector<std::string> keys, names;
    if (!p.ok || !p.Value("--to") || !KeyNames(p.positional, keys, names)) return UsageError(kGetfilesUsage);
    const std::string target = BatchDownloadTarget(AbsoluteFolder(*p.Value("--to")));
    if (!EnsureDirectory(target)) {
        PrintError("cannot create " + target);
        return kExitFailed;
    }
    TRobotVcServer server(Settings(o, 30000));
    CliReporter reporter;
    TBatchDownload run(server, reporter, Language());
    run.Init(keys, names);
    const TBatchDownload::TResult r = run.Run(target, false);
    return r.Failed == 0 ? kExitOk : kExitFailed;
}

// PARAMS is one argument parsed by SmtpTestFieldsFromParams, and its recipients are replaced by
// --to. A port error stops before any log is printed.
int RunMailtest(const Options&, const std::vector<std::string>& args) {
    const TArgs p = ParseArgs(args, {"--to"}, {});
    if (!p.ok || p.positional.size() != 1 || !p.Value("--to")) return UsageError(kMailUsage);
    const int lang = Language();
    TSmtpTestFields f = SmtpTestFieldsFromParams(p.positional[0], lang);
    f.Recipients = *p.Value("--to");
    const TSmtpTestResult r = RunSmtpTest(f, lang);
    if (r.PortError) {
        PrintError(SmtpTestText("Port", lang));
        return kExitFailed;
    }
    // The log is split on four blanks and printed one piece per line, with empty pieces skipped.
    for (const auto& line : SplitByString(r.Log, "    "))
        if (!line.empty()) std::cout << line << "\n";
    if (!r.IsOk) PrintError(r.ErrorInfo.empty() ? "mail test failed" : r.ErrorInfo);
    return r.IsOk ? kExitOk : kExitFailed;
}

// checkin and cancel-checkout share one handler; the lambdas pass the flag that picks the
// operation.
const Registrar r1{"checkout", kCheckoutUsage, RunCheckout};
const Registrar r2{"checkin", kCheckinUsage,
                   [](const Options& o, const std::vector<std::string>& a) { return RunCheckinOrCancel(o, a, true); }};
const Registrar r3{"cancel-checkout", kCancelUsage,
                   [](const Options& o, const std::vector<std::string>& a) { return RunCheckinOrCancel(o, a, false); }};
const Registrar r4{"workpath", kWorkpathUsage, RunWorkpath};
const Registrar r5{"diff", kDiffUsage, RunDiff};
const Registrar r6{"latest", kLatestUsage, RunLatest};
const Registrar r7{"getfiles", kGetfilesUsage, RunGetfiles};
const Registrar r8{"mailtest", kMailUsage, RunMailtest};

}  // namespace
}  // namespace zt::cli
