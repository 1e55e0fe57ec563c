/*
 * Queues work onto the context's thread; once the context is gone, or when the work is empty,
 * nothing is queued.
 */
#include "uikit/ui/qt_executor.h"

#include <QMetaObject>

namespace zt {

void TQtOwnerExecutor::Post(std::function<void()> work) {
    QObject* context = FContext.data();
    if (!context || !work) return;
    QMetaObject::invokeMethod(
        context, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace zt
