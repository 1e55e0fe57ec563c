// The core's interfaces on Qt: window messages through the Qt event loop, the clipboard, message
// boxes and the desktop's default handler.
#pragma once

#include <QEvent>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>

#include "platform/interfaces.h"

Q_DECLARE_LOGGING_CATEGORY(lcZtApp)

namespace zt {

// A numbered window message travelling through the Qt event loop.
class TWindowMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    TWindowMessageEvent(uint32_t msg, intptr_t wParam, intptr_t lParam)
        : QEvent(EventType()), Msg(msg), WParam(wParam), LParam(lParam) {}
    uint32_t Msg;
    intptr_t WParam;
    intptr_t LParam;
};

// Posts and sends numbered messages to one receiver object, whose handler runs on the receiver's
// thread. Post is safe from any thread; Send from another thread blocks until handled.
class TQtMessageSink : public QObject, public MessageSink {
    Q_OBJECT
public:
    using Handler = std::function<intptr_t(uint32_t, intptr_t, intptr_t)>;
    explicit TQtMessageSink(Handler handler, QObject* parent = nullptr);
    void Post(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
    intptr_t Send(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

protected:
    bool event(QEvent* e) override;

private:
    Handler FHandler;
};

class TQtClipboard : public Clipboard {
public:
    std::string GetText() override;
    void SetText(const std::string& text) override;
    std::vector<std::string> GetFiles() override;
};

class TQtPrompter : public Prompter {
public:
    explicit TQtPrompter(QWidget* parent = nullptr) : FParent(parent) {}
    void Info(const std::string& caption, const std::string& text) override;
    void Error(const std::string& caption, const std::string& text) override;
    bool YesNo(const std::string& caption, const std::string& text) override;
    Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>& buttons) override;

private:
    QPointer<QWidget> FParent;
};

// Files of a type the desktop would run are refused (platform/open_guard.h).
class TQtShellOpener : public ShellOpener {
public:
    bool Open(const std::string& pathOrUrl) override;
    std::string LastRefusal() const override { return FRefusal; }

private:
    std::string FRefusal;
};

class TQtFolderPicker : public FolderPicker {
public:
    explicit TQtFolderPicker(QWidget* parent = nullptr) : FParent(parent) {}
    bool PickFolder(const std::string& caption, const std::string& startFolder, std::string& chosen) override;

private:
    QPointer<QWidget> FParent;
};

class TQtFilePicker : public FilePicker {
public:
    explicit TQtFilePicker(QWidget* parent = nullptr) : FParent(parent) {}
    bool PickOpenFiles(const std::string& caption, const std::string& startFolder, const std::string& filter, bool many,
                       std::vector<std::string>& chosen) override;
    bool PickSaveFile(const std::string& caption, const std::string& proposedPath, const std::string& filter,
                      std::string& chosen) override;

private:
    QPointer<QWidget> FParent;
};

// The program's services on Qt, one set per process; Bundle() hands them to windows.
class TQtServices {
public:
    explicit TQtServices(QWidget* parent = nullptr);
    TWindowServices Bundle();

private:
    TQtPrompter FPrompter;
    TQtFolderPicker FFolders;
    TQtFilePicker FFiles;
    TQtClipboard FClipboard;
    TQtShellOpener FShell;
};

}  // namespace zt
