// ztcli batch: the batch task store and the batch engine from the command line.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_center.h"
#include "batch/batch_robot.h"
#include "batch/batch_transport.h"
#include "cli/cli_registry.h"
#include "common/clientconfig.h"
#include "common/filetype.h"
#include "common/unicode.h"

namespace zt::cli {
namespace {

// One text serves both the error output of Usage and the help registered by the Registrar at the
// end of this file.
const char* const kUsage =
    "batch add-upload LOCALDIR OWNER FOLDER [--name TEXT] [--types doc,pdf] [--min-size BYTES --max-size BYTES]\n"
    "        [--from DATE --to DATE] [--no-subfolders] [--no-root] [--ext-info TEXT] [--sc N] [--every HOURS --at HH:MM]\n"
    "  batch add-download OWNER FOLDER SERVERNAME LOCALDIR [--no-root] [--replace-newer] [--every HOURS --at HH:MM]\n"
    "  batch list\n"
    "  batch start|pause|delete|restart ID\n"
    "  batch run [--forever] [--in-flight N]   (runs the stored tasks; Ctrl+C stops, they resume next time;\n"
    "        N files of a task at once, 1 to 64; by default a task starts at the setting BatchFilesInFlight\n"
    "        or 8 and grows while its rate grows, up to the setting BatchFilesInFlightMax or 64)";

// Set only by OnSignal; Run resets it before a run and polls it between pumps of the event queue.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

int Usage() {
    std::cerr << "usage: ztcli " << kUsage << "\n";
    return kExitUsage;
}

// Accepts only an optional leading minus followed by decimal digits, at most 20 characters in all.
// For example, "-" and "12a" give nothing, and "9223372036854775808" gives nothing because strtoll
// reports ERANGE.
std::optional<int64_t> Int(const std::string& s) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

// Positional arguments plus "--" options stored without their prefix; when a name repeats, Get and
// Has see only its first occurrence.
struct Parsed {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> flags;
    bool ok = true;
    std::optional<std::string> Get(const std::string& n) const {
        for (auto& o : opts)
            if (o.first == n) return o.second;
        return std::nullopt;
    }
    bool Has(const std::string& f) const { return std::find(flags.begin(), flags.end(), f) != flags.end(); }
};

// The scan starts at from so that the verb in args[0] is skipped. A valued option that is the last
// argument has no value, so it is accepted only if it is also a flag; otherwise ok turns false. A
// bare "--" also sets ok false, because its empty name is in neither list.
Parsed Parse(const std::vector<std::string>& args, size_t from, const std::vector<std::string>& valued,
             const std::vector<std::string>& flags) {
    Parsed p;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0) {
            std::string n = a.substr(2);
            if (std::find(valued.begin(), valued.end(), n) != valued.end() && i + 1 < args.size())
                p.opts.emplace_back(n, args[++i]);
            else if (std::find(flags.begin(), flags.end(), n) != flags.end()) p.flags.push_back(n);
            else p.ok = false;
        } else {
            p.pos.push_back(a);
        }
    }
    return p;
}

// --every HOURS --at HH:MM
bool ApplySchedule(const Parsed& p, TBatchTransport& t) {
    // Giving neither option keeps the task unscheduled; giving --at without --every is refused.
    auto every = p.Get("every");
    auto at = p.Get("at");
    if (!every && !at) return true;
    if (!every) return false;
    std::string e = *every;
    // Decimal commas become points, so "1,5" reads as 1.5 hours.
    for (char& c : e)
        if (c == ',') c = '.';
    char* end = nullptr;
    double h = std::strtod(e.c_str(), &end);
    // The whole text must parse as a finite number in (0, 8784]; for example "2h" stops at 'h' and
    // is refused.
    if (end == e.c_str() || *end || !std::isfinite(h) || h <= 0 || h > 24 * 366) return false;
    t.TaskCyc = h;
    TDateTime tod = 0;
    if (at && !TextToTimeOfDay(*at, tod)) return false;
    // Without --at, the start time of day is 0.
    t.TaskStartTime = at ? tod : 0;
    return true;
}

// When the path cannot be made absolute, it is kept as typed. A trailing '/' is always added, so
// "docs" becomes "<cwd>/docs/".
std::string AbsoluteFolder(const std::string& path) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) abs = path;
    if (!abs.empty() && abs.back() != '/') abs += '/';
    return abs;
}

int AddUpload(const std::vector<std::string>& args) {
    Parsed p = Parse(args, 1, {"name", "types", "min-size", "max-size", "from", "to", "ext-info", "sc", "every", "at"},
                     {"no-subfolders", "no-root"});
    // Parse starts after the verb, so the three positionals are LOCALDIR, OWNER and FOLDER.
    if (!p.ok || p.pos.size() != 3) return Usage();
    auto owner = Int(p.pos[1]);
    auto folder = Int(p.pos[2]);
    // The owner must fit 1 to INT32_MAX, while the folder may be any non-negative 64-bit value.
    if (!owner || *owner <= 0 || *owner > INT32_MAX || !folder || *folder < 0) return Usage();
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Upload;
    t.FF = FF_Folder;
    std::error_code ec;
    if (!std::filesystem::is_directory(p.pos[0], ec)) {
        std::cerr << "ztcli: not a folder: " << p.pos[0] << "\n";
        return kExitFailed;
    }
    t.SourceFolderName = AbsoluteFolder(p.pos[0]);
    t.DestOwnerId = static_cast<int32_t>(*owner);
    t.DestFolderId = *folder;
    // Without --name, the destination name is the folder number, for example "57\".
    t.DestFolderName = p.Get("name").value_or(std::to_string(*folder)) + "\\";
    t.IsIncludeSubFolder = !p.Has("no-subfolders");
    t.IncludeRootPath = !p.Has("no-root");
    if (auto types = p.Get("types")) {
        size_t s = 0;
        // Each comma-separated entry loses a leading "." or "*.", so "doc,.pdf,*.txt" yields doc,
        // pdf and txt. Empty entries from ",," or a trailing comma are skipped, and a bare "*" is
        // stored as 42 instead of going through ExtToCode.
        while (s <= types->size()) {
            size_t e = types->find(',', s);
            std::string x = types->substr(s, e == std::string::npos ? std::string::npos : e - s);
            if (!x.empty() && x[0] == '.') x.erase(0, 1);
            if (x.rfind("*.", 0) == 0) x.erase(0, 2);
            if (!x.empty()) t.Types.push_back(x == "*" ? 42u : ExtToCode(x));
            if (e == std::string::npos) break;
            s = e + 1;
        }
    }
    if (p.Get("min-size") || p.Get("max-size")) {
        // A missing bound reads as 0. So "--max-size 100" alone gives 0 to 100, while "--min-size
        // 10" alone gives a maximum of 0, which the check below refuses.
        auto mn = Int(p.Get("min-size").value_or("0"));
        auto mx = Int(p.Get("max-size").value_or("0"));
        if (!mn || !mx || *mn < 0 || *mx <= *mn) return Usage();
        t.MinSize = *mn;
        t.MaxSize = *mx;
    }
    if (p.Get("from") || p.Get("to")) {
        // A date text that yields the default -1e9 falls below the -1e8 bound and is refused; the
        // range must also run forwards.
        TDateTime from = TextToDateTimeDef(p.Get("from").value_or(""), -1e9);
        TDateTime to = TextToDateTimeDef(p.Get("to").value_or(""), -1e9);
        if (from < -1e8 || to < -1e8 || to <= from) return Usage();
        t.FileStartDate = from;
        t.FileEndDate = to;
    }
    if (auto x = p.Get("ext-info")) t.ExtInfo = "[Opr]Remark[/Opr][Remark]" + *x + "[/Remark]";
    if (auto sc = p.Get("sc")) {
        auto v = Int(*sc);
        if (!v || *v < 0 || *v > 255) return Usage();
        t.SC = static_cast<uint8_t>(*v);
    }
    if (!ApplySchedule(p, t)) return Usage();
    TBatchTranConfig store;
    // The store is written only after every option has passed, so a usage error leaves the stored
    // tasks untouched.
    store.AddTask(t);
    if (!store.Save()) {
        std::cerr << "ztcli: cannot write " << store.FConfigFileName << "\n";
        return kExitFailed;
    }
    std::cout << t.Id << "\n";
    return kExitOk;
}

int AddDownload(const std::vector<std::string>& args) {
    Parsed p = Parse(args, 1, {"every", "at"}, {"no-root", "replace-newer"});
    if (!p.ok || p.pos.size() != 4) return Usage();
    auto owner = Int(p.pos[0]);
    auto folder = Int(p.pos[1]);
    if (!owner || *owner <= 0 || *owner > INT32_MAX || !folder || *folder < 0) return Usage();
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Download;
    t.FF = FF_Folder;
    t.SourceOwnerId = static_cast<int32_t>(*owner);
    t.SourceFolderId = *folder;
    t.SourceFolderName = p.pos[2];
    // A server folder name gets a trailing backslash unless it already ends in either slash.
    if (!t.SourceFolderName.empty() && t.SourceFolderName.back() != '\\' && t.SourceFolderName.back() != '/')
        t.SourceFolderName += "\\";
    t.DestFolderName = AbsoluteFolder(p.pos[3]);
    t.IncludeRootPath = !p.Has("no-root");
    // Newer local files are kept unless --replace-newer is given.
    t.KeepClientNewFile = !p.Has("replace-newer");
    if (!ApplySchedule(p, t)) return Usage();
    TBatchTranConfig store;
    store.AddTask(t);
    if (!store.Save()) {
        std::cerr << "ztcli: cannot write " << store.FConfigFileName << "\n";
        return kExitFailed;
    }
    std::cout << t.Id << "\n";
    return kExitOk;
}

int List() {
    TBatchTranConfig store;
    // The listing always uses English state names, whatever the configured language.
    auto lang = HSL_ENG;
    for (const auto& t : store.GetAllTask()) {
        std::string dir = t.TranStyle == TS_Upload ? "upload" : t.TranStyle == TS_Download ? "download" : "other";
        // std::to_string gives six decimals, which are cut to two: a cycle of 1.5 prints as "every
        // 1.50h".
        std::string when =
            t.TaskCyc > 0 ? "every " + std::to_string(t.TaskCyc).substr(0, std::to_string(t.TaskCyc).find('.') + 3) +
                                "h from " + TimeOfDayText(t.TaskStartTime)
                          : "once";
        std::cout << t.Id << "\t" << static_cast<int>(t.St) << " " << TaskStateText(t.St, lang) << "\t" << dir << "\t"
                  << t.SourceFolderName << " -> " << t.DestFolderName << "\t" << when << "\tlast end "
                  << (t.RunEndTime < NowDateTime() - 36000 ? std::string("never") : DateTimeToText(t.RunEndTime))
                  << "\n";
    }
    return kExitOk;
}

int ChangeState(const std::string& verb, const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    auto id = Int(args[1]);
    if (!id || *id <= 0 || *id > INT32_MAX) return Usage();
    TBatchTranConfig store;
    TBatchTransport t = store.GetTask(static_cast<int32_t>(*id));
    // GetTask gives a task with Id 0 when the id is not stored.
    if (t.Id == 0) {
        std::cerr << "ztcli: no task " << *id << "\n";
        return kExitFailed;
    }
    if (verb == "start") {
        t.St = ST_Processing;
        store.SetTask(t);
    } else if (verb == "pause") {
        t.St = ST_Paused;
        store.SetTask(t);
    } else if (verb == "delete") {
        // A first delete only marks the task ST_Deleted; deleting a task already so marked removes
        // it from the store.
        if (t.St == ST_Deleted) {
            store.DelTask(t.Id);
        } else {
            t.St = ST_Deleted;
            store.SetTask(t);
        }
    } else {  // restart
        // A restart drops the task's index files before setting ST_Init, so the task runs from the
        // start again.
        TBatchTranConfig::DeleteIndexFiles(t.Id, false);
        t.St = ST_Init;
        store.SetTask(t);
    }
    if (!store.Save()) {
        std::cerr << "ztcli: cannot write " << store.FConfigFileName << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

int Run(const Options& options, const std::vector<std::string>& args) {
    Parsed p = Parse(args, 1, {"in-flight"}, {"forever"});
    if (!p.ok || !p.pos.empty()) return Usage();
    auto& cfg = ClientConfig();
    int inFlight = FilesInFlightSetting(cfg.GetValueEx(kFilesInFlightKey));
    int inFlightMax = FilesInFlightSetting(cfg.GetValueEx(kFilesInFlightMaxKey), kDefaultFilesInFlightMax);
    if (auto n = p.Get("in-flight")) {
        auto v = Int(*n);
        if (!v || *v < 1 || *v > kMaxFilesInFlight) return Usage();
        // An explicit count sets both the start and the maximum, so the number in flight no longer
        // grows.
        inFlight = inFlightMax = static_cast<int>(*v);  // a fixed number
    }
#ifdef M_ARENA_MAX
    // Every file in flight has a thread of its own, and the C library would give each one (up to
    // eight per processor) a heap of its own that keeps what it freed: two heaps hold the same work
    // in less memory (at 64 files in flight and 200,000 files, 41 MB instead of 47 at the peak).
    mallopt(M_ARENA_MAX, 2);
#endif
    TBatchServerParams params = BatchServerParamsFromSettings();
    params.TimeoutOverrideMs = options.timeoutMs;
    std::mutex outLock;
    platform::TQueueExecutor queue;
    TBatchCenterEnv env;
    // Any language other than HSL_CN falls back to English.
    env.Language = cfg.SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG;
    env.OnlyTimeCheck = cfg.GetValueEx("OnlyTimeCheck") == "1";
    env.IsIncludeRoot = cfg.IsIncludeRoot();
    env.MakeRemote = [params] { return std::make_shared<TRobotBatchRemote>(params); };
    env.EndDelaySteps = 0;  // nobody watches a window here: report the end at once
    env.FilesInFlight = inFlight;
    env.FilesInFlightMax = inFlightMax;
    // The message and hook callbacks write under outLock, so their lines never interleave with one
    // another.
    env.ShowMessage = [&](const std::string& s) {
        std::lock_guard<std::mutex> l(outLock);
        std::cerr << "ztcli: " << s << "\n";
    };
    env.Hooks.OnLogLine = [&](int32_t id, const std::string& line) {
        std::lock_guard<std::mutex> l(outLock);
        std::cout << "[" << id << "] " << line << '\n';  // flushed once per batch of events
    };
    env.Hooks.OnFilesDone = [&](int32_t id, int64_t done, int64_t all) {
        std::lock_guard<std::mutex> l(outLock);
        std::cout << "[" << id << "] " << done << "/" << all << '\n';
    };
    TBatchCenter center(env, queue);
    gStop = false;
    // The handler only sets gStop. The previous SIGINT and SIGTERM handlers are saved here and put
    // back after shutdown.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    center.UMRobotStartAll();
    while (!gStop) {
        // Pump waits up to 100 ms, so gStop and the run-once count are checked at least that
        // often.
        if (queue.Pump(100) > 0) {
            std::cout.flush();
            // Events come in bursts of a few per file: take them in batches rather than waking for each.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Without --forever, the loop ends once no run-once task is active.
        if (!p.Has("forever") && center.ActiveRunOnceCount() == 0) break;
    }
    bool interrupted = gStop.load();
    queue.Shutdown();
    center.Shutdown(30000);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    int failed = 0;
    // Every stored task in ST_Error counts, not only those this run touched.
    for (const auto& t : center.Store().GetAllTask())
        if (t.St == ST_Error) ++failed;
    // An interrupted run exits with success even if tasks are in error, since they resume on the
    // next run.
    if (interrupted) {
        std::cout << "stopped; the tasks resume at the next run" << std::endl;
        return kExitOk;
    }
    return failed ? kExitFailed : kExitOk;
}

int Batch(const Options& options, const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& verb = args[0];
    if (verb == "add-upload") return AddUpload(args);
    if (verb == "add-download") return AddDownload(args);
    // list takes no further arguments.
    if (verb == "list") return args.size() == 1 ? List() : Usage();
    if (verb == "start" || verb == "pause" || verb == "delete" || verb == "restart") return ChangeState(verb, args);
    if (verb == "run") return Run(options, args);
    return Usage();
}

// The command is registered during static initialisation, before main runs.
Registrar reg{"batch", kUsage, Batch};

}  // namespace
}  // namespace zt::cli
