/*
 * Carries web commands into the running client along two routes. The first is a locked first-in,
 * first-out queue, fed directly or through a hand-off file that another process writes and a poll
 * turns into a queue entry. The second is clipboard texts that this process writes and later takes
 * back as edit or batch commands. The clipboard side keeps its state in one process-wide
 * TPendingCommands: NoteOwnClipboardText records a text before it goes on the clipboard, and a
 * clipboard text is accepted only if it is found, and removed, there. TakeEditHandOff adds a
 * direct path for edit commands through InProcessEditCommand, with LastInProcessEdit to drop the
 * clipboard copy of one already taken.
 */
#include "app/web_command.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <exception>

#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "platform/interfaces.h"

namespace zt {

void TWebCommand::Add(const TWebCmd& command) {
    // Add, Pop and Count all take FLock, so another thread can add while the main thread pops.
    std::lock_guard<std::mutex> g(FLock);
    FList.push_back(command);
}

bool TWebCommand::Pop(TWebCmd& command) {
    std::lock_guard<std::mutex> g(FLock);
    if (FList.empty()) return false;
    // Moved rather than copied, since the element is removed on the next line; on the empty path
    // above the out parameter is left as it was.
    command = std::move(FList.front());
    FList.pop_front();
    return true;
}

size_t TWebCommand::Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FList.size();
}

TWebCommand& WebCommandQueue() {
    // Function-local static: built on the first call, with thread-safe initialization, and one for
    // the whole process.
    static TWebCommand queue;
    return queue;
}

std::string HandOffFilePath() { return GetConfigPath() + "WebCmd.txt"; }

std::string HandOffFileText(const TWebCmd& command) {
    // For code 13 the file starts "[Code]13[/Code][Cmd]"; the code is written in decimal and the
    // text goes through Utf8ToAnsi.
    return "[Code]" + std::to_string(command.Code) + "[/Code][Cmd]" + Utf8ToAnsi(command.Cmd) + "[/Cmd]";
}

bool WriteHandOffFile(const std::string& path, const TWebCmd& command) {
    try {
        // Any exception from the write becomes false, so callers only check the result.
        WriteFileAtomic(path, HandOffFileText(command), 0600);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TakeHandOffFile(TWebCommand& queue, const std::string& path, const std::function<void(int)>& sleepMs) {
    struct stat st {};
    // Only a regular file is a hand-off; anything else at that name could never be deleted and
    // would be queued again on every poll.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Gives a writer that is still finishing the file time before it is read; a null sleepMs skips
    // the wait.
    if (sleepMs) sleepMs(200);
    std::string text = LoadTextFile(path);
    // A missing or non-numeric Code reads as 0 through StrToIntDef's default.
    int32_t code = StrToIntDef(GetTagValue(text, "Code"), 0);
    TWebCmd cmd;
    // Out-of-range codes become 0 instead of being cut to 16 bits, so 65549 cannot wrap into 13.
    cmd.Code = (code >= 0 && code <= kMaxWebCode) ? static_cast<uint16_t>(code) : 0;
    cmd.Cmd = GetTagValue(text, "Cmd");
    queue.Add(cmd);
    // Removed only after the command is queued, so the next poll does not take it again.
    unlink(path.c_str());
    return true;
}

void NoteOwnClipboardText(TPendingCommands& pending, const std::string& text) {
    auto& own = pending.OwnClipboardTexts;
    own.push_back(text);
    // Drops the oldest entry past kMaxOwnClipboardTexts (16): the 17th note removes the first.
    if (own.size() > kMaxOwnClipboardTexts) own.erase(own.begin());
}

namespace {
// Takes text out of the list of this process's hand-offs; false when it is not one of them.
bool TakeOwnText(TPendingCommands& pending, const std::string& text) {
    auto& own = pending.OwnClipboardTexts;
    // Removes only the first equal entry, so a text noted twice can be taken twice.
    for (auto it = own.begin(); it != own.end(); ++it) {
        if (*it != text) continue;
        own.erase(it);
        return true;
    }
    return false;
}
}  // namespace

bool TakeClipboardEditCommand(Clipboard& clipboard, TPendingCommands& pending) {
    try {
        std::string text = clipboard.GetText();
        // Texts whose Key is missing, zero or not a number are not edit commands and stay on the
        // clipboard.
        if (StrToInt64Def(GetTagValue(text, "Key"), 0) == 0) return false;
        if (!TakeOwnText(pending, text)) return false;
        pending.PendingEditCommand = text;
        // Two spaces replace the command, so the next poll finds nothing to take.
        clipboard.SetText("  ");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TakeClipboardBatchCommand(Clipboard& clipboard, TPendingCommands& pending) {
    try {
        std::string text = clipboard.GetText();
        // Both fields must parse to non-zero: TranStyle 1 with FF 0 is rejected.
        if (StrToIntDef(GetTagValue(text, "TranStyle"), 0) == 0 || StrToIntDef(GetTagValue(text, "FF"), 0) == 0)
            return false;
        if (!TakeOwnText(pending, text)) return false;
        pending.PendingBatchCommand = text;
        clipboard.SetText("  ");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TakeEditHandOff(Clipboard& clipboard, TPendingCommands& pending) {
    if (TakeClipboardEditCommand(clipboard, pending)) {
        // This is the clipboard copy of the command still waiting in InProcessEditCommand: it is
        // taken once, and both in-process fields are cleared.
        if (pending.PendingEditCommand == pending.InProcessEditCommand) {
            pending.InProcessEditCommand.clear();
            pending.LastInProcessEdit.clear();
            return true;
        }
        // This is the clipboard copy of a command already taken through the direct path: the
        // clipboard has been cleared, but the command is not taken a second time.
        if (pending.PendingEditCommand == pending.LastInProcessEdit) {
            pending.LastInProcessEdit.clear();
            pending.PendingEditCommand.clear();
            return false;
        }
        return true;
    }
    // No clipboard command: fall back to the in-process one, remembering it so its clipboard copy
    // is ignored later.
    if (pending.InProcessEditCommand.empty()) return false;
    pending.PendingEditCommand = pending.InProcessEditCommand;
    pending.LastInProcessEdit = pending.InProcessEditCommand;
    pending.InProcessEditCommand.clear();
    return true;
}

TPendingCommands& PendingCommands() {
    static TPendingCommands pending;
    return pending;
}

}  // namespace zt
