// The owner executor on Qt: work posted from any thread runs on the thread of a context object (the
// UI thread for windows) as a queued call. Work still queued when the context goes is dropped, which
// releases a worker waiting for it.
#pragma once

#include <QObject>
#include <QPointer>

#include "platform/owner_executor.h"

namespace zt {

class TQtOwnerExecutor : public OwnerExecutor {
public:
    // context: the object whose thread runs the work; the executor lives on its own (a plain object).
    explicit TQtOwnerExecutor(QObject* context) : FContext(context) {}
    void Post(std::function<void()> work) override;

private:
    QPointer<QObject> FContext;
};

}  // namespace zt
