// The message dispatcher without a display: numbered messages posted to a window's sink are queued
// and handled on the loop's thread when it pumps; a message sent from another thread blocks that
// thread until the loop's thread has handled it. The Qt windows have their own sink on the Qt event
// loop; this one serves the core's tests and the command-line front end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/interfaces.h"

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
    struct Item;
    class Sink;
    void Enqueue(std::shared_ptr<Item> item);
    void Deliver(Item& item);

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<Item>> FQueue;
    std::thread::id FThread;
    bool FQuit = false;
};

}  // namespace zt::platform
