/*
 * Puts a job's progress on a bar and a rate label; either of the two may be null.
 */
#include "uikit/ui/job_bar.h"

#include <QString>

#include <algorithm>

namespace zt::uikit {

void ShowJobProgress(QProgressBar* bar, QLabel* rate, const TJobProgress& p, int language) {
    if (bar) {
        // Kilobyte steps keep large transfers inside the bar's int range.
        int64_t all = 0, done = 0;
        // With BytesTotal 5000000 and BytesDone 2500000, the range is 0..4883 and the value is
        // 2441. The done count is capped at the total.
        if (p.BytesTotal > 0) all = p.BytesTotal, done = p.BytesDone;
        else if (p.CurrentSize > 0) all = p.CurrentSize, done = p.CurrentDone;
        if (all > 0) {
            bar->setRange(0, static_cast<int>(all / 1024 + 1));
            bar->setValue(static_cast<int>(std::min(done, all) / 1024));
        } else {
            // A range of 0..0 makes Qt show a busy bar.
            bar->setRange(0, 0);
        }
    }
    if (rate) {
        const QString text = QString::fromStdString(JobRateText(p, language));
        rate->setText(text);
        rate->setAccessibleName(text);
    }
}

}  // namespace zt::uikit
