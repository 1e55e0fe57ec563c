// Numbered messages without a display, for the border where processes meet (the instance channel
// delivers the messages another process posts into a MessageSink): messages posted to a sink are
// queued on the loop's owner executor (platform/owner_executor.h: the one queue) and handled on the
// loop's thread when it pumps; a message sent from another thread blocks that thread until the
// loop's thread has handled it, the sink is gone or the loop quits. The Qt windows have their own
// sink on the Qt event loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/interfaces.h"
#include "platform/owner_executor.h"

namespace zt::platform {

using MessageHandler = std::function<intptr_t(uint32_t msg, intptr_t wParam, intptr_t lParam)>;

class TMessageLoop {
public:
    // The thread that constructs the loop is its thread (the "UI thread").
    TMessageLoop();
    ~TMessageLoop();
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    // A sink whose messages reach handler on the loop's thread. Messages still queued for a sink
    // that has been destroyed are dropped (a send then returns 0).
    std::unique_ptr<MessageSink> CreateSink(MessageHandler handler);

    // Handles the messages queued now, in order; returns how many were handled. Only on the loop's
    // thread.
    size_t Pump();
    // Waits up to timeoutMs for a message, then pumps; returns how many were handled.
    size_t WaitAndPump(int timeoutMs);

    // Ends the loop: queued and later sends return 0 at once, posts are dropped.
    void Quit();
    bool Quitting() const;

private:
    struct Target;
    class Sink;

    TQueueExecutor FQueue;
    mutable std::mutex FLock;  // guards the targets' Alive flags and the senders' results
    std::condition_variable FWake;
    std::thread::id FThread;
    bool FQuitting = false;

    MessageHandler HandlerOf(const Target& target) const;
};

}  // namespace zt::platform
