// Small interfaces through which the core talks back to the user interface. The windows implement
// them on Qt; tests supply scripted implementations. The core never includes Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// Numbered window messages. post = queued to the UI thread and handled later; send = handled before
// the call returns (a worker thread blocks until the UI thread has handled it).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Post(uint32_t msg, intptr_t wParam, intptr_t lParam) = 0;
    virtual intptr_t Send(uint32_t msg, intptr_t wParam, intptr_t lParam) = 0;
};

// Message boxes and the few custom questions. Captions and texts come from the caller's language.
class Prompter {
public:
    enum class Answer { Yes, No, Cancel, All, Ok };
    virtual ~Prompter() = default;
    virtual void Info(const std::string& caption, const std::string& text) = 0;
    virtual void Error(const std::string& caption, const std::string& text) = 0;
    virtual bool YesNo(const std::string& caption, const std::string& text) = 0;
    // A question with the given buttons (a subset of Answer); returns the one chosen.
    virtual Answer Ask(const std::string& caption, const std::string& text, const std::vector<Answer>& buttons) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::string GetText() = 0;
    virtual void SetText(const std::string& text) = 0;
    // Local paths of a file-drop list ("text/uri-list"); empty when the clipboard holds none.
    virtual std::vector<std::string> GetFiles() = 0;
};

// The current local time as TDateTime (days since 1899-12-30, local time), and a monotonic
// millisecond counter for timeouts. Tests inject a scripted clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double Now() = 0;
    virtual uint64_t TickMs() = 0;
};

// Opens a file or address with the desktop's default handler. A file of a type the desktop would run
// is refused (platform/open_guard.h): Open is then false and LastRefusal() names the type.
class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    virtual bool Open(const std::string& pathOrUrl) = 0;
    // The refusal of the last Open, "" when it was not refused.
    virtual std::string LastRefusal() const { return {}; }
};

// Folder and file choosers. Each returns false when the user cancels; the chosen paths are local
// paths with '/'.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual bool PickFolder(const std::string& caption, const std::string& startFolder, std::string& chosen) = 0;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // filter: "Text (*.txt);;All (*)" style, empty for every file.
    virtual bool PickOpenFiles(const std::string& caption, const std::string& startFolder, const std::string& filter,
                               bool many, std::vector<std::string>& chosen) = 0;
    virtual bool PickSaveFile(const std::string& caption, const std::string& proposedPath, const std::string& filter,
                              std::string& chosen) = 0;
};

// What every window is handed: the questions it asks, the pickers, the clipboard, the desktop's
// default handler and the clock. The program gives the Qt ones; window tests give scripted ones.
// None of them is owned by the bundle; all outlive the windows that hold it.
struct TWindowServices {
    Prompter* Prompt = nullptr;
    FolderPicker* Folders = nullptr;
    FilePicker* Files = nullptr;
    Clipboard* Clip = nullptr;
    ShellOpener* Shell = nullptr;
    Clock* Time = nullptr;
};

}  // namespace zt
