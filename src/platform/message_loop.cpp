/*
 * Each post becomes a closure on the loop's TQueueExecutor, carrying a shared Target rather than
 * the Sink, so it may still run after the sink is gone; the closure reads the handler through
 * HandlerOf, which gives nothing once Alive is false. A send from another thread posts a closure
 * that fills a shared Reply and wakes FWake. The sender waits on FWake until the reply is done,
 * the loop quits or the sink dies. FLock guards every Alive flag, Reply and FQuitting.
 */
#include "platform/message_loop.h"

namespace zt::platform {

struct TMessageLoop::Target {
    MessageHandler Handler;
    bool Alive = true;  // guarded by the loop's lock
};

class TMessageLoop::Sink : public MessageSink {
public:
    Sink(TMessageLoop& loop, MessageHandler h) : loop_(loop), target_(std::make_shared<Target>()) {
        target_->Handler = std::move(h);
    }
    // Senders blocked on this sink wake here and return 0.
    ~Sink() override {
        std::lock_guard<std::mutex> g(loop_.FLock);
        target_->Alive = false;
        loop_.FWake.notify_all();
    }
    void Post(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
        // Captures target_ by shared pointer, not this: the closure may be pumped after the Sink
        // is destroyed.
        loop_.FQueue.Post([this_loop = &loop_, to = target_, msg, wParam, lParam] {
            if (MessageHandler h = this_loop->HandlerOf(*to)) h(msg, wParam, lParam);
        });
    }
    intptr_t Send(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
        if (std::this_thread::get_id() == loop_.FThread) {
            // On the loop's own thread a send is a direct call, as SendMessage to an own window.
            MessageHandler h = loop_.HandlerOf(*target_);
            return h ? h(msg, wParam, lParam) : 0;
        }
        // Shared with the closure, so the closure can still write it after the sender has stopped
        // waiting on quit or on a dead sink.
        struct Reply {
            bool Done = false;
            intptr_t Result = 0;
        };
        auto reply = std::make_shared<Reply>();
        {
            std::lock_guard<std::mutex> g(loop_.FLock);
            // Queues nothing for a dead sink or a shut-down queue; the send returns 0 at once.
            if (!target_->Alive) return 0;
        }
        if (loop_.FQueue.IsShutDown()) return 0;
        loop_.FQueue.Post([this_loop = &loop_, to = target_, reply, msg, wParam, lParam] {
            MessageHandler h = this_loop->HandlerOf(*to);
            const intptr_t r = h ? h(msg, wParam, lParam) : 0;
            std::lock_guard<std::mutex> g(this_loop->FLock);
            reply->Result = r;
            reply->Done = true;
            this_loop->FWake.notify_all();
        });
        std::unique_lock<std::mutex> g(loop_.FLock);
        loop_.FWake.wait(g, [&] { return reply->Done || loop_.FQuitting || !target_->Alive; });
        return reply->Done ? reply->Result : 0;
    }

private:
    TMessageLoop& loop_;
    std::shared_ptr<Target> target_;
};

TMessageLoop::TMessageLoop() : FThread(std::this_thread::get_id()) {}

TMessageLoop::~TMessageLoop() { Quit(); }

std::unique_ptr<MessageSink> TMessageLoop::CreateSink(MessageHandler handler) {
    return std::make_unique<Sink>(*this, std::move(handler));
}

// The handler is copied under the lock and called after the lock is released, so a handler may
// itself post or send without taking the non-recursive FLock twice.
MessageHandler TMessageLoop::HandlerOf(const Target& target) const {
    std::lock_guard<std::mutex> g(FLock);
    return target.Alive ? target.Handler : MessageHandler();
}

size_t TMessageLoop::Pump() { return static_cast<size_t>(FQueue.Pump(0)); }

size_t TMessageLoop::WaitAndPump(int timeoutMs) { return static_cast<size_t>(FQueue.Pump(timeoutMs)); }

// The queue is shut down first, which drops queued closures whose replies will never be set.
// FQuitting then wakes their senders, which return 0.
void TMessageLoop::Quit() {
    FQueue.Shutdown();
    std::lock_guard<std::mutex> g(FLock);
    FQuitting = true;
    FWake.notify_all();
}

bool TMessageLoop::Quitting() const {
    std::lock_guard<std::mutex> g(FLock);
    return FQuitting;
}

}  // namespace zt::platform
