// Runs a window's transfer as a job (protocol/job.h) so the window stays responsive: progress and
// results come back as queued calls on the window's thread, questions are asked on it (the worker
// waits for the answer), and one transfer at a time holds the transfer gate. A transfer that raises
// an exception ends with its text in OnError.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "files/file_transfers.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

// Forwards every question to the window thread's prompter; a call from that thread goes straight
// through.
class TUiThreadPrompter : public Prompter {
public:
    explicit TUiThreadPrompter(Prompter* target) : FTarget(target) {}
    void Info(const std::string& caption, const std::string& text) override;
    void Error(const std::string& caption, const std::string& text) override;
    bool YesNo(const std::string& caption, const std::string& text) override;
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>& buttons) override;

private:
    void OnUi(const std::function<void()>& fn);
    Prompter* FTarget;
};

class TTransferRunner : public QObject {
    Q_OBJECT
public:
    explicit TTransferRunner(QObject* parent = nullptr);
    ~TTransferRunner() override;
    // Starts work as a job; done runs on this object's thread afterwards. False (nothing started)
    // when another transfer runs.
    bool Start(std::function<void()> work, std::function<void()> done);
    bool Running() const { return FJob.Running(); }
    // A queued call on this object's thread (dropped when the object is gone).
    void Post(std::function<void()> fn);
    // Waits for the job's thread (used by destructors after the transfer was told to stop).
    void Join() { FJob.Wait(); }
    // The text of an exception that ended a transfer, on this object's thread (before done).
    std::function<void(const std::string& text)> OnError;

private:
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};
};

}  // namespace zt
