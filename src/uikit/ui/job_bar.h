// A job's progress on a window's bar: by the job's bytes when their total is known, else by the
// current file's bytes, else a busy bar; the rate label gets the rate and the time left.
#pragma once

#include <QLabel>
#include <QProgressBar>

#include "protocol/job.h"

namespace zt::uikit {

void ShowJobProgress(QProgressBar* bar, QLabel* rate, const TJobProgress& progress, int language);

}  // namespace zt::uikit
