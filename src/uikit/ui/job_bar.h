// A job's progress on a window's bar: by the job's bytes when their total is known, else by the
// current file's bytes, else a busy bar; the rate label gets the rate and the time left.
#pragma once

#include <QLabel>
#include <QProgressBar>

#include "protocol/job.h"

namespace zt::uikit {

void ShowJobProgress(QProgressBar* bar, QLabel* rate, const TJobProgress& progress, int language);

// For the few callers that need a job's answer before they return (a window that opens only once
// its document has arrived): starts work on job and waits for its end in a local event loop, as a
// modal dialog does, so windows stay painted and a Cancel works. The job's OnEnd is used meanwhile.
TJobEnd RunJobAndWait(TJob& job, TJob::TWork work);

}  // namespace zt::uikit
