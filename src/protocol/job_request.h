// One request that cannot be broken off (a sign-in, a connection test, a web request), run inside a
// job so that the job still ends as soon as it is cancelled: the request runs on a thread of its
// own, and the job's work waits for it only until its stop is requested. A request given up that
// way ends on its own later and its answer is dropped; it must hold copies only, never its owner
// (its thread may outlive the window, the job and the executor).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zt {

// The answer of request, or nothing when stop was requested before it came. The request is made
// whatever the stop (a record that must reach the server is sent even by a job cancelled before it
// began). An exception of the request is thrown here (while the wait lasts).
template <class T>
std::optional<T> RequestUntilStopped(std::stop_token stop, std::function<T()> request) {
    struct TShared {
        std::mutex Lock;
        std::condition_variable_any Done;
        bool Ended = false;
        std::optional<T> Answer;
        std::exception_ptr Failure;
    };
    auto shared = std::make_shared<TShared>();
    std::thread([shared, request = std::move(request)] {
        std::optional<T> answer;
        std::exception_ptr failure;
        try {
            answer.emplace(request());
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> l(shared->Lock);
        shared->Answer = std::move(answer);
        shared->Failure = failure;
        shared->Ended = true;
        shared->Done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> l(shared->Lock);
    if (!shared->Done.wait(l, stop, [&] { return shared->Ended; })) return std::nullopt;
    if (shared->Failure) std::rethrow_exception(shared->Failure);
    return std::move(shared->Answer);
}

}  // namespace zt
