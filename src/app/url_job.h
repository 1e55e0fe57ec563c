// A handed-over URL applied as a job. The token checks ask the server (up to 5 s each) and run on the
// job's thread; the questions, the settings, the identity and the web-command hand-off stay on the
// owner's thread, where ApplyUrl's host and questions live. UI-free.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/entry_trust.h"
#include "protocol/job.h"

namespace zt {

class TUrlJob {
public:
    // host and questions are used on owner's thread only (except the two token endpoints); all must
    // outlive the job.
    TUrlJob(OwnerExecutor& owner, TUrlHost& host, TUrlQuestions& questions);

    // Starts applying url; done gets the result on the owner's thread. False (nothing started) while
    // an earlier URL is still being applied.
    bool Start(std::string url, std::function<void(const TUrlResult&)> done);
    bool Running() const { return FJob.Running(); }

private:
    TUrlHost& FHost;
    TUrlQuestions& FQuestions;
    TJob FJob;
};

}  // namespace zt
