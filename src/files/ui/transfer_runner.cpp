/*
 * Moves a window's transfer off the window thread and brings its questions back to it.
 * TUiThreadPrompter hands each prompt to the application's thread and blocks the calling worker
 * until it is answered. TTransferRunner runs the work as a TJob that ends through its owner
 * executor. Start takes the transfer gate and the job's work releases it, so a second Start fails
 * while a transfer is under way.
 */
#include "files/ui/transfer_runner.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

namespace zt {

namespace {
Q_LOGGING_CATEGORY(lcZtTransfer, "zt.transfer")
}  // namespace

void TUiThreadPrompter::OnUi(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application, or when already on its thread, the call runs inline, because a blocking
    // queued call to the thread making it would wait on itself forever.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void TUiThreadPrompter::Info(const std::string& caption, const std::string& text) {
    // Capturing by reference holds because OnUi returns only after fn has run.
    OnUi([&] { FTarget->Info(caption, text); });
}
void TUiThreadPrompter::Error(const std::string& caption, const std::string& text) {
    OnUi([&] { FTarget->Error(caption, text); });
}
bool TUiThreadPrompter::YesNo(const std::string& caption, const std::string& text) {
    bool r = false;
    OnUi([&] { r = FTarget->YesNo(caption, text); });
    return r;
}
Prompter::Answer TUiThreadPrompter::Ask(const std::string& caption, const std::string& text,
                                        const std::vector<Answer>& buttons) {
    Answer r = Answer::Cancel;
    OnUi([&] { r = FTarget->Ask(caption, text, buttons); });
    return r;
}

TTransferRunner::TTransferRunner(QObject* parent) : QObject(parent) { FJob.Name = "file transfer"; }

TTransferRunner::~TTransferRunner() = default;

bool TTransferRunner::Start(std::function<void()> work, std::function<void()> done) {
    // The job is checked first, so a running job never tries to take the gate again.
    if (FJob.Running() || !TTransferGate::TryBegin()) return false;
    FJob.OnEnd = [this, done = std::move(done)](const TJobEnd& end) {
        // Only a crashed end reaches OnError, and it does so before done; done runs for every end.
        if (end.Code == JR_Crashed) {
            qCWarning(lcZtTransfer) << "transfer failed:" << end.Text.c_str();
            if (OnError) OnError(end.Text);
        }
        if (done) done();
    };
    const bool started = FJob.Start([work = std::move(work)](TJobControl&) {
        // The gate opens when the work has ended, however it ended.
        struct TGateRelease {
            ~TGateRelease() { TTransferGate::End(); }
        } release;
        if (work) work();
        return TJobEnd{};
    });
    // The work lambda never ran, so its guard never released the gate; without this, the next
    // Start would be refused.
    if (!started) TTransferGate::End();
    return started;
}

void TTransferRunner::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

}  // namespace zt
