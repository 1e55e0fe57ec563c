/*
 * Connects version-control runs on a job thread to the owner thread. TJobReporter forwards each
 * reporter call through the job's Post queue. TVcJobLink lives for one run: it feeds the server's
 * transfer callbacks into the job's file progress and turns a stop request into a server break.
 */
#include "vc/vc_job.h"

namespace zt {

void TJobReporter::Report(const std::string& name, const std::string& text) {
    TVcReporter* target = FTarget;
    FJob.Post([target, name, text] { target->Report(name, text); });
}

void TJobReporter::ShowMonitor() {
    TVcReporter* target = FTarget;
    FJob.Post([target] { target->ShowMonitor(); });
}

void TJobReporter::Refresh() {
    TVcReporter* target = FTarget;
    FJob.Post([target] { target->Refresh(); });
}

TVcJobLink::TVcJobLink(TJobControl& job, TBreakableVcServer& server) : FJob(job), FServer(server) {
    FServer.ResetBreak();
    FServer.OnTransferStart = [this](const std::string& path) {
        if (FFileOpen) FJob.EndFile();
        FFileOpen = true;
        FJob.StartFile(path);
    };
    // The server passes (total, done), and the job takes (done, total).
    FServer.OnProgress = [this](int64_t all, int64_t done) { FJob.FileBytes(done, all); };
    TBreakableVcServer* s = &FServer;
    FBreak = std::make_unique<std::stop_callback<std::function<void()>>>(job.Stop(),
                                                                         std::function<void()>([s] { s->Break(); }));
}

TVcJobLink::~TVcJobLink() {
    // The stop callback is removed first, so Break cannot fire while the hooks that capture this
    // are being cleared.
    FBreak.reset();
    FServer.OnTransferStart = nullptr;
    FServer.OnProgress = nullptr;
}

TJobEnd TVcJobLink::End(bool ok) {
    if (FFileOpen) FJob.EndFile();
    FFileOpen = false;
    // Cancellation comes first: a broken run reports JR_Cancelled even when ok is true.
    if (FServer.IsBroken() || FJob.Cancelled()) return {JR_Cancelled, FServer.CancelledText()};
    if (ok) return {};
    return {JR_Failed, FServer.GetLastError()};
}

}  // namespace zt
