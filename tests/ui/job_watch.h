// Records on which thread every job's work ran, so that window tests can show that no transfer or
// network wait runs on the interface thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/job.h"

namespace zt::test {

class JobWatch {
public:
    JobWatch() : FUi(std::this_thread::get_id()) {
        TJob::SetWorkWatcher([this](const std::string& name) {
            std::lock_guard<std::mutex> l(FLock);
            FSeen.emplace_back(name, std::this_thread::get_id());
        });
    }
    ~JobWatch() { TJob::SetWorkWatcher(nullptr); }
    JobWatch(const JobWatch&) = delete;
    JobWatch& operator=(const JobWatch&) = delete;

    // The names of the jobs whose work started, in order.
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> l(FLock);
        std::vector<std::string> out;
        for (const auto& s : FSeen) out.push_back(s.first);
        return out;
    }
    // The names of those that ran on the thread that made this watch (the interface thread).
    std::vector<std::string> OnUiThread() {
        std::lock_guard<std::mutex> l(FLock);
        std::vector<std::string> out;
        for (const auto& s : FSeen)
            if (s.second == FUi) out.push_back(s.first);
        return out;
    }

private:
    std::thread::id FUi;
    std::mutex FLock;
    std::vector<std::pair<std::string, std::thread::id>> FSeen;
};

// Turns the event loop until cond holds (or ms pass); whether it holds.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

}  // namespace zt::test
