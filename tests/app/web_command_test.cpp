/*
 * Tests the ways a web command is handed off: a file written by one process and taken into a
 * TWebCommand queue by another, the queue itself under concurrent producers, and the clipboard
 * channel that accepts only texts this process recorded as its own. XdgSandbox gives each file
 * test its own configuration folder, so HandOffFilePath resolves inside it. FakeClipboard lets the
 * clipboard tests choose the text and make reads throw.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "app/web_command.h"
#include "common/folders.h"
#include "platform/interfaces.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using namespace std::string_literals;

TEST(HandOffFile, ExactBytesAndRoundTrip) {
    test::XdgSandbox box;
    EXPECT_EQ(HandOffFilePath(), box.ConfigPath() + "WebCmd.txt");
    TWebCmd cmd{15, "[filekey]7[/filekey][filename]文 件.docx[/filename]"};
    ASSERT_TRUE(WriteHandOffFile(HandOffFilePath(), cmd));
    EXPECT_EQ(test::ReadWholeFile(HandOffFilePath()),
              "[Code]15[/Code][Cmd][filekey]7[/filekey][filename]文 件.docx[/filename][/Cmd]");

    TWebCommand q;
    std::vector<int> slept;
    // TakeHandOffFile waits once through the supplied sleep callback, here for 200 ms, then
    // deletes the file and queues what it read.
    EXPECT_TRUE(TakeHandOffFile(q, HandOffFilePath(), [&](int ms) { slept.push_back(ms); }));
    EXPECT_EQ(slept, std::vector<int>{200});
    EXPECT_FALSE(test::PathExists(HandOffFilePath()));
    TWebCmd got;
    ASSERT_TRUE(q.Pop(got));
    EXPECT_EQ(got.Code, 15);
    EXPECT_EQ(got.Cmd, cmd.Cmd);
    // No file: nothing queued, no wait.
    EXPECT_FALSE(TakeHandOffFile(q, HandOffFilePath(), [&](int ms) { slept.push_back(ms); }));
    // Still one entry, because the missing file made the call return before any wait.
    EXPECT_EQ(slept.size(), 1u);
    EXPECT_EQ(q.Count(), 0u);
}

// Any readable file yields exactly one queued command. A missing or non-numeric code, or one out
// of range such as 4096 (while 271 is kept), becomes code 0, and the command is still taken from
// the Cmd tag.
TEST(HandOffFile, BadFilesQueueCodeZero) {
    test::XdgSandbox box;
    std::string path = HandOffFilePath();
    struct Case {
        std::string bytes;
        int code;
        std::string cmd;
    } cases[] = {
        {"", 0, ""},
        {"[Cmd]x[/Cmd]", 0, "x"},
        {"[Code]abc[/Code][Cmd]x[/Cmd]", 0, "x"},
        {"[Code]271[/Code][Cmd]x[/Cmd]", 271, "x"},
        {"[Code]4096[/Code][Cmd]x[/Cmd]", 0, "x"},
        {"\xFF\xFE[\0C\0o\0d\0e\0]\0"
         "1\0"
         "2\0[\0/\0C\0o\0d\0e\0]\0"s,
         12, ""},
        {"\x00\x01\x02\xFF garbage"s, 0, ""},
    };
    // The case with a byte-order mark and two bytes per character still yields code 12, with an
    // empty command since it has no Cmd tag.
    for (const auto& c : cases) {
        ASSERT_TRUE(test::WriteWholeFile(path, c.bytes));
        TWebCommand q;
        // A null sleep callback is accepted.
        ASSERT_TRUE(TakeHandOffFile(q, path, nullptr));
        TWebCmd got;
        ASSERT_TRUE(q.Pop(got));
        EXPECT_EQ(got.Code, c.code);
        EXPECT_EQ(got.Cmd, c.cmd);
    }
}

TEST(HandOffFile, HugePayloadAndNonFilesAreHandled) {
    test::XdgSandbox box;
    std::string path = HandOffFilePath();
    // Four MiB of command text must survive the write and the read without being cut.
    TWebCmd big{11, std::string(4 * 1024 * 1024, 'x')};
    ASSERT_TRUE(WriteHandOffFile(path, big));
    TWebCommand q;
    ASSERT_TRUE(TakeHandOffFile(q, path, nullptr));
    TWebCmd got;
    ASSERT_TRUE(q.Pop(got));
    EXPECT_EQ(got.Cmd.size(), big.Cmd.size());

    // A folder in the file's place is not a hand-off (it could never be deleted).
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(TakeHandOffFile(q, path, nullptr));
    // Nothing is queued for the folder, so the queue is still empty after the earlier Pop.
    EXPECT_EQ(q.Count(), 0u);
}

TEST(WebCommandQueue, FirstInFirstOutAcrossThreads) {
    TWebCommand q;
    TWebCmd out{9, "unchanged"};
    // Pop on an empty queue returns false and leaves the output untouched, so callers can loop on
    // its result.
    EXPECT_FALSE(q.Pop(out));
    EXPECT_EQ(out.Code, 9);
    EXPECT_EQ(out.Cmd, "unchanged");

    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) q.Add(TWebCmd{1, std::to_string(i)});
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i) q.Add(TWebCmd{2, std::to_string(i)});
    });
    a.join();
    b.join();
    // Indexed by Code: slot 0 is unused, and slots 1 and 2 count how many of each producer's items
    // have been popped so far.
    int next[3] = {0, 0, 0};
    while (q.Pop(out)) {
        EXPECT_EQ(out.Cmd, std::to_string(next[out.Code]));  // each producer's order is kept
        ++next[out.Code];
    }
    // All 2000 items arrive, so concurrent Add calls lose none.
    EXPECT_EQ(next[1], 1000);
    EXPECT_EQ(next[2], 1000);
    q.Add(TWebCmd{3, "a"});
    q.Add(TWebCmd{3, "a"});  // duplicates allowed
    EXPECT_EQ(q.Count(), 2u);
}

// GetText throws when fail is set, standing in for a clipboard that cannot be read; the take
// functions must turn that into false.
class FakeClipboard : public Clipboard {
public:
    std::string text;
    bool fail = false;
    std::string GetText() override {
        if (fail) throw std::runtime_error("busy");
        return text;
    }
    void SetText(const std::string& t) override { text = t; }
    std::vector<std::string> GetFiles() override { return {}; }
};

// Each case builds fresh pending state holding an earlier batch command, notes the text as ours
// only when own is set, and also notes an unrelated text. A taken clipboard is overwritten with
// two spaces and its text moves into the pending field; a text that is not taken stays on the
// clipboard and leaves both pending fields unchanged. The cases show that a Key of 0 and a lone
// non-numeric Key are refused.
TEST(ClipboardHandOff, OnlyCompleteCommandsThatThisProcessWroteAreTaken) {
    struct Case {
        std::string text;
        bool own;  // written by this process's executor
        bool edit, batch;
    } cases[] = {
        {"[Key]12[/Key][FileName]a.doc[/FileName]", true, true, false},
        {"[Key]0[/Key][FileName]a.doc[/FileName]", true, false, false},
        {"[Key]x[/Key]", true, false, false},
        {"[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]3[/OwnerId]", true, false, true},
        {"[TranStyle]1[/TranStyle]", true, false, false},  // no "FF": left untouched
        {"hello", true, false, false},
        // Copied by a web page or another program: never a download or a task.
        {"[Key]12[/Key][FileName]a.doc[/FileName]", false, false, false},
        {"[TranStyle]1[/TranStyle][FF]2[/FF][OwnerId]3[/OwnerId]", false, false, false},
    };
    for (const auto& c : cases) {
        FakeClipboard clip;
        TPendingCommands pending;
        pending.PendingBatchCommand = "earlier";
        if (c.own) NoteOwnClipboardText(pending, c.text);
        NoteOwnClipboardText(pending, "[Key]99[/Key]");  // another hand-off of ours stays
        clip.text = c.text;
        EXPECT_EQ(TakeClipboardEditCommand(clip, pending), c.edit) << c.text;
        EXPECT_EQ(TakeClipboardBatchCommand(clip, pending), c.batch) << c.text;
        EXPECT_EQ(clip.text, c.edit || c.batch ? "  " : c.text);
        EXPECT_EQ(pending.PendingEditCommand, c.edit ? c.text : "");
        EXPECT_EQ(pending.PendingBatchCommand, c.batch ? c.text : "earlier");
        // A text is taken once: its copy read again later is not a new request.
        clip.text = c.text;
        EXPECT_FALSE(TakeClipboardEditCommand(clip, pending));
        EXPECT_FALSE(TakeClipboardBatchCommand(clip, pending));
        // Taking a text leaves the unrelated entry as the newest in the list.
        EXPECT_EQ(pending.OwnClipboardTexts.back(), "[Key]99[/Key]");
    }
    FakeClipboard broken;
    broken.fail = true;
    TPendingCommands pending;
    NoteOwnClipboardText(pending, "[Key]1[/Key]");
    // A throwing clipboard read makes both calls return false instead of propagating the
    // exception.
    EXPECT_FALSE(TakeClipboardEditCommand(broken, pending));
    EXPECT_FALSE(TakeClipboardBatchCommand(broken, pending));
    // The list of our hand-offs is bounded; the oldest go first.
    for (size_t i = 0; i < kMaxOwnClipboardTexts + 5; ++i) NoteOwnClipboardText(pending, std::to_string(i));
    EXPECT_EQ(pending.OwnClipboardTexts.size(), kMaxOwnClipboardTexts);
    // The list already held one entry and kMaxOwnClipboardTexts + 5 more were added; the newest,
    // numbered kMaxOwnClipboardTexts + 4, is at the back.
    EXPECT_EQ(pending.OwnClipboardTexts.back(), std::to_string(kMaxOwnClipboardTexts + 4));
}

TEST(ClipboardHandOff, EditRequestsOfThisProcessArriveOnceWhetherOrNotTheClipboardIsReadable) {
    const std::string a = "[Key]12[/Key][FileName]a.dwg[/FileName]";
    const std::string b = "[Key]13[/Key][FileName]b.dwg[/FileName]";
    // Readable clipboard: the clipboard brings it, the in-process copy goes with it.
    {
        FakeClipboard clip;
        TPendingCommands p;
        clip.text = p.InProcessEditCommand = a;
        NoteOwnClipboardText(p, a);
        EXPECT_TRUE(TakeEditHandOff(clip, p));
        EXPECT_EQ(p.PendingEditCommand, a);
        EXPECT_EQ(clip.text, "  ");
        // The in-process copy went with the first take, and the clipboard now holds two spaces, so
        // nothing is delivered twice.
        EXPECT_FALSE(TakeEditHandOff(clip, p));
    }
    // Unreadable clipboard (no focus on Wayland): the in-process copy brings it; once the clipboard
    // can be read, its copy is cleared without a second request, and a new command passes.
    {
        FakeClipboard clip;
        clip.fail = true;
        TPendingCommands p;
        p.InProcessEditCommand = a;
        NoteOwnClipboardText(p, a);
        // With the read failing, the in-process copy alone delivers the request.
        EXPECT_TRUE(TakeEditHandOff(clip, p));
        EXPECT_EQ(p.PendingEditCommand, a);
        EXPECT_FALSE(TakeEditHandOff(clip, p));
        clip.fail = false;
        clip.text = a;
        // The clipboard still held the text already delivered: it is blanked but not reported
        // again.
        EXPECT_FALSE(TakeEditHandOff(clip, p));
        EXPECT_EQ(clip.text, "  ");
        clip.text = b;
        EXPECT_FALSE(TakeEditHandOff(clip, p));  // not ours
        NoteOwnClipboardText(p, b);
        // Once noted as ours, b passes through the readable clipboard.
        EXPECT_TRUE(TakeEditHandOff(clip, p));
        EXPECT_EQ(p.PendingEditCommand, b);
    }
}

}  // namespace
}  // namespace zt
