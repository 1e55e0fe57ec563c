#include "platform/message_loop.h"

#include <chrono>

namespace zt::platform {

struct TMessageLoop::Target {
    MessageHandler Handler;
    bool Alive = true;  // guarded by the loop's lock
};

struct TMessageLoop::Item {
    std::shared_ptr<Target> To;
    uint32_t Msg = 0;
    intptr_t WParam = 0;
    intptr_t LParam = 0;
    bool IsSend = false;
    bool Done = false;
    intptr_t Result = 0;
};

class TMessageLoop::Sink : public MessageSink {
public:
    Sink(TMessageLoop& loop, MessageHandler h)
        : loop_(loop), target_(std::make_shared<Target>()) {
        target_->Handler = std::move(h);
    }
    ~Sink() override {
        std::lock_guard<std::mutex> g(loop_.FLock);
        target_->Alive = false;
        loop_.FWake.notify_all();
    }
    void Post(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
        auto item = std::make_shared<Item>();
        item->To = target_;
        item->Msg = msg;
        item->WParam = wParam;
        item->LParam = lParam;
        loop_.Enqueue(std::move(item));
    }
    intptr_t Send(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
        if (std::this_thread::get_id() == loop_.FThread) {
            // On the loop's own thread a send is a direct call, as SendMessage to an own window.
            {
                std::lock_guard<std::mutex> g(loop_.FLock);
                if (!target_->Alive) return 0;
            }
            return target_->Handler ? target_->Handler(msg, wParam, lParam) : 0;
        }
        auto item = std::make_shared<Item>();
        item->To = target_;
        item->Msg = msg;
        item->WParam = wParam;
        item->LParam = lParam;
        item->IsSend = true;
        std::unique_lock<std::mutex> g(loop_.FLock);
        if (loop_.FQuit || !target_->Alive) return 0;
        loop_.FQueue.push_back(item);
        loop_.FWake.notify_all();
        loop_.FWake.wait(g, [&] { return item->Done || loop_.FQuit || !target_->Alive; });
        return item->Done ? item->Result : 0;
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

void TMessageLoop::Enqueue(std::shared_ptr<Item> item) {
    std::lock_guard<std::mutex> g(FLock);
    if (FQuit) return;
    FQueue.push_back(std::move(item));
    FWake.notify_all();
}

void TMessageLoop::Deliver(Item& item) {
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!item.To->Alive) {
            item.Done = item.IsSend;
            FWake.notify_all();
            return;
        }
        handler = item.To->Handler;
    }
    intptr_t r = handler ? handler(item.Msg, item.WParam, item.LParam) : 0;
    std::lock_guard<std::mutex> g(FLock);
    item.Result = r;
    item.Done = true;
    FWake.notify_all();
}

size_t TMessageLoop::Pump() {
    std::deque<std::shared_ptr<Item>> batch;
    {
        std::lock_guard<std::mutex> g(FLock);
        batch.swap(FQueue);
    }
    for (auto& item : batch) Deliver(*item);
    return batch.size();
}

size_t TMessageLoop::WaitAndPump(int timeoutMs) {
    {
        std::unique_lock<std::mutex> g(FLock);
        FWake.wait_for(g, std::chrono::milliseconds(timeoutMs),
                       [&] { return !FQueue.empty() || FQuit; });
    }
    return Pump();
}

void TMessageLoop::Quit() {
    std::lock_guard<std::mutex> g(FLock);
    FQuit = true;
    FQueue.clear();
    FWake.notify_all();
}

bool TMessageLoop::Quitting() const {
    std::lock_guard<std::mutex> g(FLock);
    return FQuit;
}

}  // namespace zt::platform
