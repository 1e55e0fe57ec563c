#include "app/ui/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMimeData>
#include <QThread>
#include <QUrl>

Q_LOGGING_CATEGORY(lcZtApp, "zt.app", QtWarningMsg)

namespace zt {

QEvent::Type TWindowMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TQtMessageSink::TQtMessageSink(Handler handler, QObject* parent) : QObject(parent), FHandler(std::move(handler)) {}

void TQtMessageSink::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(msg, wParam, lParam));
}

intptr_t TQtMessageSink::Send(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) return FHandler ? FHandler(msg, wParam, lParam) : 0;
    intptr_t result = 0;
    QMetaObject::invokeMethod(
        this, [this, msg, wParam, lParam]() -> intptr_t { return FHandler ? FHandler(msg, wParam, lParam) : 0; },
        Qt::BlockingQueuedConnection, &result);
    return result;
}

bool TQtMessageSink::event(QEvent* e) {
    if (e->type() == TWindowMessageEvent::EventType()) {
        auto* m = static_cast<TWindowMessageEvent*>(e);
        if (FHandler) FHandler(m->Msg, m->WParam, m->LParam);
        return true;
    }
    return QObject::event(e);
}

std::string TQtClipboard::GetText() { return QGuiApplication::clipboard()->text().toStdString(); }

void TQtClipboard::SetText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::vector<std::string> TQtClipboard::GetFiles() {
    std::vector<std::string> out;
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    if (!d || !d->hasUrls()) return out;
    for (const QUrl& u : d->urls())
        if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
    return out;
}

void TQtPrompter::Info(const std::string& caption, const std::string& text) {
    QMessageBox::information(FParent, QString::fromStdString(caption), QString::fromStdString(text));
}

void TQtPrompter::Error(const std::string& caption, const std::string& text) {
    QMessageBox::critical(FParent, QString::fromStdString(caption), QString::fromStdString(text));
}

bool TQtPrompter::YesNo(const std::string& caption, const std::string& text) {
    return QMessageBox::question(FParent, QString::fromStdString(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

Prompter::Answer TQtPrompter::Ask(const std::string& caption, const std::string& text,
                                  const std::vector<Answer>& buttons) {
    QMessageBox::StandardButtons set;
    for (Answer a : buttons) {
        switch (a) {
            case Answer::Yes: set |= QMessageBox::Yes; break;
            case Answer::No: set |= QMessageBox::No; break;
            case Answer::Cancel: set |= QMessageBox::Cancel; break;
            case Answer::All: set |= QMessageBox::YesToAll; break;
            case Answer::Ok: set |= QMessageBox::Ok; break;
        }
    }
    auto r = QMessageBox::question(FParent, QString::fromStdString(caption), QString::fromStdString(text), set);
    switch (r) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::YesToAll: return Answer::All;
        case QMessageBox::Ok: return Answer::Ok;
        default: return Answer::Cancel;
    }
}

bool TQtShellOpener::Open(const std::string& pathOrUrl) {
    QString s = QString::fromStdString(pathOrUrl);
    QUrl url = s.startsWith('/') ? QUrl::fromLocalFile(s) : QUrl(s);
    return QDesktopServices::openUrl(url);
}

}  // namespace zt
