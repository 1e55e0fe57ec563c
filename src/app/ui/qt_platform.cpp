/*
 * Adapts Qt to the client's platform interfaces: a message sink that carries window-style messages
 * as posted Qt events or as blocking calls, clipboard text and file access, message boxes, a
 * guarded shell opener and file and folder pickers. TQtServices owns one of each helper, binding
 * the dialog-raising ones to a parent widget. Bundle hands out pointers to them, together with the
 * system clock, as a TWindowServices. Boxes raised through the prompter attach to a visible modal
 * dialog or active window before their own parent. The pickers get their start folder from
 * PickerStart, with the settings' working root as fallback.
 */
#include "app/ui/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "platform/open_guard.h"
#include "platform/system_clock.h"

// Warning is the default threshold, so the qCInfo refusal note in Open stays silent unless the
// category is enabled.
Q_LOGGING_CATEGORY(lcZtApp, "zt.app", QtWarningMsg)

namespace zt {

// The id is registered once, on first use, and cached in the static, so Post and event always
// agree on the same type.
QEvent::Type TWindowMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TQtMessageSink::TQtMessageSink(Handler handler, QObject* parent) : QObject(parent), FHandler(std::move(handler)) {}

// Returns at once: the event is queued to the sink's thread and the handler runs there later, with
// its result discarded.
void TQtMessageSink::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(msg, wParam, lParam));
}

intptr_t TQtMessageSink::Send(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // On the sink's own thread the handler is called directly, because a blocking queued call to
    // the same thread would wait for itself forever. With no handler the result is 0.
    if (QThread::currentThread() == thread()) return FHandler ? FHandler(msg, wParam, lParam) : 0;
    intptr_t result = 0;
    // From another thread the caller blocks until the handler has run on the sink's thread, then
    // gets its return value.
    QMetaObject::invokeMethod(
        this, [this, msg, wParam, lParam]() -> intptr_t { return FHandler ? FHandler(msg, wParam, lParam) : 0; },
        Qt::BlockingQueuedConnection, &result);
    return result;
}

bool TQtMessageSink::event(QEvent* e) {
    // The message event is consumed even when there is no handler; every other event goes on to
    // QObject.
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
    // Empty when the clipboard holds no data or no URLs; of the URLs, only local files are kept.
    if (!d || !d->hasUrls()) return out;
    for (const QUrl& u : d->urls())
        if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
    return out;
}

namespace {

// The window a box belongs to: the open modal dialog first (a prompt raised while it waits, such as the
// sign-in dialog's error, must not open behind it), then the active window, then the prompter's own.
QWidget* PromptOwner(QWidget* own) {
    // A visible modal dialog wins, then the visible active window, and only then the prompter's
    // own parent, which may be null.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
    return own;
}

QMessageBox::StandardButton ShowBox(QWidget* own, QMessageBox::Icon icon, const std::string& caption,
                                    const std::string& text, QMessageBox::StandardButtons buttons) {
    QWidget* owner = PromptOwner(own);
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, owner);
    // A window kept above the others keeps its boxes above it too: a box parented to it could still be
    // stacked under it by a window manager that sorts stay-on-top windows first.
    if (owner && (owner->window()->windowFlags() & Qt::WindowStaysOnTopHint))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec returns the standard button that ended the box.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void TQtPrompter::Info(const std::string& caption, const std::string& text) {
    ShowBox(FParent, QMessageBox::Information, caption, text, QMessageBox::Ok);
}

void TQtPrompter::Error(const std::string& caption, const std::string& text) {
    ShowBox(FParent, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

bool TQtPrompter::YesNo(const std::string& caption, const std::string& text) {
    return ShowBox(FParent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

Prompter::Answer TQtPrompter::Ask(const std::string& caption, const std::string& text,
                                  const std::vector<Answer>& buttons) {
    // The answers are OR-ed into one set, so a repeated answer adds nothing.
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
    switch (ShowBox(FParent, QMessageBox::Question, caption, text, set)) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::YesToAll: return Answer::All;
        case QMessageBox::Ok: return Answer::Ok;
        // Cancel also covers a box closed without one of the mapped buttons, for example by
        // Escape.
        default: return Answer::Cancel;
    }
}

bool TQtShellOpener::Open(const std::string& pathOrUrl) {
    // Cleared first so that a refusal from an earlier call never outlives the current one.
    FRefusal.clear();
    if (!platform::MayOpen(pathOrUrl, ClientConfig().SysLanguage(), FRefusal)) {
        qCInfo(lcZtApp) << "not opened:" << FRefusal.c_str();
        return false;
    }
    QString s = QString::fromStdString(pathOrUrl);
    // A leading '/' marks a local path, so "/tmp/a.txt" becomes a file URL. Anything else is
    // parsed as a URL as it stands.
    QUrl url = s.startsWith('/') ? QUrl::fromLocalFile(s) : QUrl(s);
    return QDesktopServices::openUrl(url);
}

namespace {
// The working root the pickers fall back to (the settings' WorkRoot).
std::string WorkRoot() { return ClientConfig().WorkRoot(); }
}  // namespace

bool TQtFolderPicker::PickFolder(const std::string& caption, const std::string& startFolder, std::string& chosen) {
    QString d = QFileDialog::getExistingDirectory(FParent, QString::fromStdString(caption),
                                                  QString::fromStdString(PickerStart(startFolder, WorkRoot())));
    // An empty answer means the dialog was cancelled; chosen then keeps its old value.
    if (d.isEmpty()) return false;
    chosen = d.toStdString();
    return true;
}

bool TQtFilePicker::PickOpenFiles(const std::string& caption, const std::string& startFolder, const std::string& filter,
                                  bool many, std::vector<std::string>& chosen) {
    // Cleared up front, so a cancelled dialog returns false with chosen empty.
    chosen.clear();
    const QString start = QString::fromStdString(PickerStart(startFolder, WorkRoot()));
    QStringList files;
    if (many) {
        files = QFileDialog::getOpenFileNames(FParent, QString::fromStdString(caption), start,
                                              QString::fromStdString(filter));
    } else {
        QString f = QFileDialog::getOpenFileName(FParent, QString::fromStdString(caption), start,
                                                 QString::fromStdString(filter));
        // The single-file dialog gives an empty string on cancel, which is left out so that the
        // result stays empty.
        if (!f.isEmpty()) files << f;
    }
    for (const QString& f : files) chosen.push_back(f.toStdString());
    return !chosen.empty();
}

bool TQtFilePicker::PickSaveFile(const std::string& caption, const std::string& proposedPath, const std::string& filter,
                                 std::string& chosen) {
    QString f = QFileDialog::getSaveFileName(FParent, QString::fromStdString(caption),
                                             QString::fromStdString(PickerSavePath(proposedPath, WorkRoot())),
                                             QString::fromStdString(filter));
    // Cancel gives an empty name; chosen is left untouched and the call returns false.
    if (f.isEmpty()) return false;
    chosen = f.toStdString();
    return true;
}

// Only the prompter and the two pickers take the parent; the clipboard and shell members need
// none.
TQtServices::TQtServices(QWidget* parent) : FPrompter(parent), FFolders(parent), FFiles(parent) {}

// The pointers point into this object, so it must outlive every bundle it hands out. Time is the
// process-wide system clock.
TWindowServices TQtServices::Bundle() {
    TWindowServices s;
    s.Prompt = &FPrompter;
    s.Folders = &FFolders;
    s.Files = &FFiles;
    s.Clip = &FClipboard;
    s.Shell = &FShell;
    s.Time = &platform::SystemClock();
    return s;
}

}  // namespace zt
