// Web commands handed from the browser to the running client: the record, the queue the executor
// works off, the hand-off file a starting process writes, and the two pending clipboard texts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/vocabulary.h"

namespace zt {

// One web command: its number and its parameters in tag-field form. Code 0 means "none".
// The code is kept whole (1 to 511 as accepted on the command line) from the command line through
// the hand-off file to the executor, so that no code can arrive as another one.
struct TWebCmd {
    uint16_t Code = 0;
    std::string Cmd;
};

// Codes accepted from the command line and from the hand-off file: 1 to kMaxWebCode
// (common/vocabulary.h).

// First in, first out; no capacity limit; safe from any thread.
class TWebCommand {
public:
    void Add(const TWebCmd& command);
    // Removes and returns the oldest command; false (command unchanged) when empty.
    bool Pop(TWebCmd& command);
    size_t Count() const;

private:
    mutable std::mutex FLock;
    std::deque<TWebCmd> FList;
};

// The queue of the process.
TWebCommand& WebCommandQueue();

// "WebCmd.txt" in the config folder.
std::string HandOffFilePath();
// The file's exact content: "[Code]" + code + "[/Code][Cmd]" + text + "[/Cmd]", no BOM, no line end.
std::string HandOffFileText(const TWebCmd& command);
// Writes the hand-off file, replacing any earlier one; false when it cannot be written.
bool WriteHandOffFile(const std::string& path, const TWebCmd& command);

// Moves a waiting hand-off file into the queue: waits 200 ms (through sleepMs) for a writer that may
// not be done, reads "Code" and "Cmd", adds them (a missing, malformed or out-of-range code gives
// code 0; an unreadable file gives code 0 and an empty text) and deletes the file. True when a file
// was taken.
bool TakeHandOffFile(TWebCommand& queue, const std::string& path, const std::function<void(int)>& sleepMs);

// The texts handed over through the clipboard (main thread only, like the windows that use them).
struct TPendingCommands {
    // The last edit command ("Key", "FileName", optional "VersionId"); read and cleared by the edit
    // monitor.
    std::string PendingEditCommand;
    // The last batch command ("TranStyle", "FF", "OwnerId", "SourceId", "SourceName"); stays until the
    // next batch hand-off replaces it.
    std::string PendingBatchCommand;
    // An edit hand-off that the executor of this process put on the clipboard, kept here too for when
    // the clipboard cannot be read back; and the last one taken from here (its clipboard copy, read
    // later, is not a new request).
    std::string InProcessEditCommand;
    std::string LastInProcessEdit;
    // The hand-off texts this process put on the clipboard (codes 11 and 12, and the edit hand-off
    // of 15 and 26), oldest first, at most kMaxOwnClipboardTexts. Only these are taken from the
    // clipboard: a text that a web page copied never starts a download or a task.
    std::vector<std::string> OwnClipboardTexts;
};
inline constexpr size_t kMaxOwnClipboardTexts = 16;
// Remembers text as written by this process for a hand-off.
void NoteOwnClipboardText(TPendingCommands& pending, const std::string& text);
TPendingCommands& PendingCommands();

class Clipboard;
// The clipboard polls of the main window, first half: a clipboard text whose "Key" is a non-zero
// 64-bit number is an edit command; one whose "TranStyle" and "FF" are both non-zero numbers is a
// batch command. A command that this process wrote (OwnClipboardTexts) is copied into its pending
// text, leaves that list, and the clipboard is replaced by two spaces; true then. Anything else
// (another program's text, also a clipboard error) leaves the clipboard untouched.
bool TakeClipboardEditCommand(Clipboard& clipboard, TPendingCommands& pending);
bool TakeClipboardBatchCommand(Clipboard& clipboard, TPendingCommands& pending);
// The edit hand-off of the main window's timer: the clipboard's edit command, else the one the
// executor of this process left in InProcessEditCommand. A clipboard command that was already taken
// in process is cleared from the clipboard and not taken again. True with PendingEditCommand set.
bool TakeEditHandOff(Clipboard& clipboard, TPendingCommands& pending);

}  // namespace zt
