// How long the owner's thread (the interface thread of the windows) is kept from its work while
// transfers run as jobs against ztserver on loopback: a 50 MB check-out, a batch download and a
// capture upload. The owner thread pumps its executor (the jobs' progress and ends arrive there) and
// runs a 10 ms timer; the largest lateness of that timer is the longest stall. For comparison the
// same check-out is also run directly on the owner's thread, as a window did before transfers were
// jobs. The goal is a stall under 50 ms.
//
//   owner_stall_bench [--size-mib N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_upload.h"
#include "capture/image24.h"
#include "common/clientconfig.h"
#include "platform/owner_executor.h"
#include "protocol/job.h"
#include "protocol/robot_client.h"
#include "vc/batch_download.h"
#include "vc/breakable_vc_server.h"
#include "vc/diff_model.h"
#include "vc/robot_vc_server.h"
#include "vc/vc_job.h"
#include "vc/version_control.h"
#include "ztserver_child.h"

using namespace zt;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kTick = std::chrono::milliseconds(10);

double Ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TStall {
    double Seconds = 0;  // the job's run
    double WorstMs = 0;  // the timer's largest lateness
    int Ticks = 0;       // timer ticks seen
    int Progress = 0;    // progress reports the owner handled
    TJobEnd End;
};

// Runs work as a job and, until it ends, the owner's loop: pump the executor and fire a 10 ms timer,
// noting how late each tick fires.
TStall RunOwned(const std::string& name, TJob::TWork work) {
    platform::TQueueExecutor owner;
    TStall r;
    bool over = false;
    {
        TJob job(owner);
        job.Name = name;
        job.OnProgress = [&](const TJobProgress&) { ++r.Progress; };
        job.OnEnd = [&](const TJobEnd& e) {
            r.End = e;
            over = true;
        };
        const auto start = SteadyClock::now();
        auto due = start + kTick;
        job.Start(std::move(work));
        while (!over) {
            const auto now = SteadyClock::now();
            if (now >= due) {
                r.WorstMs = std::max(r.WorstMs, Ms(now - due));
                ++r.Ticks;
                due = now + kTick;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now());
            owner.Pump(static_cast<int>(std::max<int64_t>(0, wait.count())));
        }
        r.Seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    }
    return r;
}

struct TSink : TVcReporter {
    void Report(const std::string&, const std::string&) override {}
};

struct TYes : Prompter {
    void Info(const std::string&, const std::string&) override {}
    void Error(const std::string&, const std::string&) override {}
    bool YesNo(const std::string&, const std::string&) override { return true; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::All; }
};

void Row(const char* what, const TStall& s, int64_t bytes) {
    std::printf("%-34s %8.2f %10.1f %12.1f %8d %s\n", what, s.Seconds, bytes / 1048576.0 / s.Seconds, s.WorstMs,
                s.Progress, s.End.Ok() ? "ok" : s.End.Text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int64_t sizeMib = 50;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMib = std::max<int64_t>(1, std::atoll(argv[i + 1]));
    const std::string base = fs::temp_directory_path().string() + "/zt-stall-bench-" + std::to_string(getpid());
    fs::create_directories(base + "/home");
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/home/.local/share").c_str(), 1);

    bench::TZtServerChild server;
    const std::string session = server.StartAndSignIn(base + "/server", "demo");
    if (session.empty()) return 1;
    ClientConfig().SetServerHost("127.0.0.1");
    ClientConfig().SetServerPort(server.port);
    ClientConfig().SetEncryptUserID(session);
    ClientConfig().SetSysLanguage(HSL_ENG);

    // The large document, into the demo user's "Projects".
    const int64_t bytes = sizeMib << 20;
    const std::string large = base + "/large.bin";
    {
        std::ofstream out(large, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int64_t i = 0; i < sizeMib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    int64_t key = 0;
    {
        TRobotVcServer up(VcClientSettings());
        if (up.UploadFile(2, 103, large, key) != 3 || key <= 0) {
            std::fprintf(stderr, "upload of the large document failed: %s\n", up.GetLastError().c_str());
            return 1;
        }
    }
    const std::string iniFolder = base + "/config/";
    fs::create_directories(iniFolder);
    TSink sink;
    TYes yes;

    std::printf("%-34s %8s %10s %12s %8s\n", "", "seconds", "MB/s", "stall ms", "reports");

    // The same loop around a job that only waits: the lateness the machine's scheduler alone gives
    // (on a busy machine it is most of what the rows below show).
    {
        const TStall s = RunOwned("idle", [](TJobControl& job) {
            const auto end = SteadyClock::now() + std::chrono::seconds(2);
            while (SteadyClock::now() < end && !job.Cancelled()) std::this_thread::sleep_for(kTick);
            return TJobEnd{};
        });
        Row("owner loop beside an idle job", s, 0);
    }

    // Check-out as a job, then the same directly on the owner's thread.
    auto checkout = [&](const std::string& folder) {
        auto srv = std::make_shared<TBreakableVcServer>(VcClientSettings(), HSL_ENG);
        auto model = std::make_shared<TCheckoutDialog>(*srv, sink, yes, iniFolder, HSL_ENG, ClientConfig());
        model->Init({std::to_string(key)}, {"large.bin"});
        model->SetFolder(folder);
        return std::make_pair(srv, model);
    };
    {
        auto [srv, model] = checkout(base + "/co-job");
        const TStall s = RunOwned("check-out", [srv = srv, model = model](TJobControl& job) {
            TVcJobLink link(job, *srv);
            const bool ok = model->Run(job, TCheckoutDialog::TOp::CheckOut, false, false);
            return link.End(ok);
        });
        Row("check-out as a job", s, bytes);
        TRobotVcServer(VcClientSettings()).UnLockFile(true, key);
    }
    {
        auto [srv, model] = checkout(base + "/co-direct");
        TStall s;
        const auto start = SteadyClock::now();
        const bool ok = model->Confirm(false, false, false);
        s.Seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        s.WorstMs = s.Seconds * 1000;  // nothing else ran on the thread meanwhile
        s.End = ok ? TJobEnd{} : TJobEnd{JR_Failed, srv->GetLastError()};
        Row("check-out on the owner thread", s, bytes);
        TRobotVcServer(VcClientSettings()).UnLockFile(true, key);
    }

    // Batch download of the large document and two demo documents.
    {
        auto srv = std::make_shared<TBreakableVcServer>(VcClientSettings(), HSL_ENG);
        auto run = std::make_shared<TBatchDownload>(*srv, sink, HSL_ENG);
        std::vector<std::string> keys{std::to_string(key)}, names{"large.bin"};
        TRobotVcServer list(VcClientSettings());
        // Documents only: a folder's id is no document key.
        for (const TFileItem& f : ParseServerEntries(list.GetFolderFiles(2, 101))) {
            if (f.IsFolder || keys.size() >= 3) continue;
            keys.push_back(std::to_string(f.Id));
            names.push_back("doc" + std::to_string(keys.size()));
        }
        run->Init(keys, names);
        const std::string target = base + "/batch/";
        fs::create_directories(target);
        const TStall s = RunOwned("batch download", [srv, run, target](TJobControl& job) {
            TVcJobLink link(job, *srv);
            const TBatchDownload::TResult r = run->Run(job, target, false);
            return link.End(r.Failed == 0);
        });
        Row("batch download as a job", s, bytes);
    }

    // Capture upload: three scanned pages (JPEG made on the job's thread), one document each.
    {
        std::vector<std::string> pages;
        const TImage24 page(2480, 3508, {250, 250, 245});  // A4 at 300 dpi
        for (int i = 0; i < 3; ++i) {
            pages.push_back(base + "/page" + std::to_string(i) + ".bmp");
            SaveBmpFile(pages.back(), page);
        }
        int64_t pageBytes = 0;
        for (const auto& p : pages) pageBytes += static_cast<int64_t>(fs::file_size(p));
        auto remote = std::make_shared<TServerUploadRemote>(40000);
        TPageUploadJob pagesJob;
        pagesJob.Name = "scan";
        pagesJob.Pages = pages;
        pagesJob.OwnerId = 2;
        pagesJob.FolderId = 103;
        const TStall s = RunOwned("capture upload", [remote, pagesJob](TJobControl& job) {
            remote->OnProgress = [&job](int64_t size, int64_t sent) { job.FileBytes(sent, size); };
            TPageUploader up(*remote, "ok", "error: ");
            const TPageUploadResult r = up.Run(pagesJob);
            remote->OnProgress = nullptr;
            return r.Keys.size() == pagesJob.Pages.size() ? TJobEnd{} : TJobEnd{JR_Failed, r.Hint};
        });
        Row("capture upload as a job (bitmaps)", s, pageBytes);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
