// Runs a window's transfer on a worker thread so the window stays responsive: progress and results
// come back as queued calls on the window's thread, questions are asked on it (the worker waits for
// the answer), and one transfer at a time holds the transfer gate.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>

#include "files/file_transfers.h"
#include "platform/interfaces.h"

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
    // Starts work on a worker thread; done runs on this object's thread afterwards. False (nothing
    // started) when another transfer runs.
    bool Start(std::function<void()> work, std::function<void()> done);
    bool Running() const { return FRunning; }
    // A queued call on this object's thread (dropped when the object is gone).
    void Post(std::function<void()> fn);
    // Waits for the worker (used by destructors after the transfer was told to stop).
    void Join();

private:
    std::thread FThread;
    bool FRunning = false;
};

}  // namespace zt
