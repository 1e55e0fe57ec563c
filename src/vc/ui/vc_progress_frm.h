// The progress of one version-control operation (check-out, check-in, cancel, latest versions,
// batch download) run as a job over a server: the file in transfer, a bar, the rate and time left,
// and a Cancel that stops the running transfer after its current block and skips the rest.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "common/language.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"
#include "vc/breakable_vc_server.h"

namespace zt {

class TVcProgressFrm : public QWidget {
    Q_OBJECT
public:
    TVcProgressFrm(TBreakableVcServer& server, THS_Language lang, const QString& caption, QWidget* parent = nullptr);
    ~TVcProgressFrm() override;

    // Runs work on the job's thread with the server linked to the job (work returns true when one
    // file succeeded). The window shows itself at the first transfer and hides at the end; then
    // done runs on this window's thread. False (nothing started) while a run is going.
    bool Run(const std::string& name, std::function<bool(TJobControl&)> work, std::function<void(const TJobEnd&)> done);
    bool Running() const { return FJob.Running(); }
    void Cancel();

    // Any progress of the run (a batch dialog shows it on its own bars too).
    std::function<void(const TJobProgress&)> OnProgress;

    QPushButton* CancelButton() const { return FCancel; }
    QProgressBar* Bar() const { return FBar; }
    QLabel* RateLabel() const { return FRate; }

signals:
    // The current file's bytes moved (tests act on it).
    void Progressed(qint64 all, qint64 done);

private:
    void Show(const TJobProgress& p);

    TBreakableVcServer& FServer;
    THS_Language FLang;
    QLabel* FFile = nullptr;
    QProgressBar* FBar = nullptr;
    QLabel* FRate = nullptr;
    QPushButton* FCancel = nullptr;
    int64_t FShownDone = -1;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};  // last: its thread ends before anything it reports to goes
};

}  // namespace zt
