#include "files/ui/transfer_runner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "protocol/transfer_progress.h"

namespace zt {

void TUiThreadPrompter::OnUi(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void TUiThreadPrompter::Info(const std::string& caption, const std::string& text) {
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

TTransferRunner::TTransferRunner(QObject* parent) : QObject(parent) {}

TTransferRunner::~TTransferRunner() { Join(); }

void TTransferRunner::Join() {
    if (FThread.joinable()) FThread.join();
}

bool TTransferRunner::Start(std::function<void()> work, std::function<void()> done) {
    if (FRunning || !TTransferGate::TryBegin()) return false;
    Join();
    FRunning = true;
    FThread = std::thread([this, work = std::move(work), done = std::move(done)] {
        {
            // While it runs, the main window does not poll for web commands.
            TTransferBusy busy;
            try {
                work();
            } catch (...) {
            }
        }
        TTransferGate::End();
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                FRunning = false;
                if (done) done();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TTransferRunner::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

}  // namespace zt
