// Version-control operations run as jobs: the pieces a run needs on the job's thread. The server's
// transfers feed the job's progress and Cancel breaks them (TVcJobLink); the rows of the activity
// monitor reach it on the owner's thread, in order (TJobReporter).
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "protocol/job.h"
#include "vc/breakable_vc_server.h"
#include "vc/vc_server.h"

namespace zt {

class TJobReporter : public TVcReporter {
public:
    // target lives on the owner's thread and outlives the job.
    TJobReporter(TJobControl& job, TVcReporter& target) : FJob(job), FTarget(&target) {}
    void Report(const std::string& name, const std::string& text) override;
    void ShowMonitor() override;
    void Refresh() override;

private:
    TJobControl& FJob;
    TVcReporter* FTarget;
};

// For the time of one run: each transfer of server is a file of the job's progress, its blocks
// move the job's bytes, and the job's Cancel breaks the running transfer after its block (and
// the operation's later transfers and locks).
class TVcJobLink {
public:
    TVcJobLink(TJobControl& job, TBreakableVcServer& server);
    ~TVcJobLink();
    TVcJobLink(const TVcJobLink&) = delete;
    TVcJobLink& operator=(const TVcJobLink&) = delete;
    // The end of the run: JR_Cancelled once Cancel broke it, else JR_Ok when ok, else JR_Failed
    // with the server's last error.
    TJobEnd End(bool ok);

private:
    TJobControl& FJob;
    TBreakableVcServer& FServer;
    bool FFileOpen = false;
    std::unique_ptr<std::stop_callback<std::function<void()>>> FBreak;
};

}  // namespace zt
