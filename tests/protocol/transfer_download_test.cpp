// Downloads on the file channel against a scripted peer: resume proposals, trailers, backups,
// ".tmp" renames, server times, the break flag, the timeout retry and bad replies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/datetime.h"
#include "files/file_operator.h"
#include "protocol/result_codes.h"
#include "transfer_fixture.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// What the peer saw of one download and what it plays.
struct DownloadScript {
    // The play goes on past the code only when its low byte is 10; with any other code the client
    // sees a refusal.
    int32_t code = 10;
    // Sent as text; a non-numeric value tests a bad time line.
    std::string ticks;              // the time line
    int64_t grant = 0;              // resume offset granted
    std::string data;               // bytes after the offset
    // INT64_MIN marks "not set", so a test can announce a negative count or more bytes than it
    // sends.
    int64_t announced = INT64_MIN;  // byte count sent (default: data size)
    // 65520 is the trailer accepted with no padding removed.
    int32_t trailer = 65520;
    // SIZE_MAX means no cut; a smaller value sends that many data bytes, closes and sends no
    // trailer.
    size_t closeAfter = SIZE_MAX;  // close the connection after this many data bytes
    bool stallAfterData = false;   // send part of the data, then wait for the client to give up
    bool stallAfterCode = false;   // send the reply code only, then wait for the client to give up
    // Seen:
    int32_t sub = 0;
    // The hex-wrapped request line the client sent.
    std::string line;
    int64_t proposed = -1;
    int64_t check = -1;
};

// The script is captured by reference: it must outlive the exchange, and the Seen fields are read
// by the test after peer.Received has been called.
void ServeDownload(TScriptedPeer& peer, DownloadScript& s) {
    peer.Serve([&s](TPeerConn& conn) {
        conn.ReadFileOpening(s.sub, s.line);
        conn.SendInt32BE(s.code);
        // A refusal ends the play after the code, like a real refusal, so the client must read
        // nothing more.
        if ((s.code & 0xFF) != 10) return;
        if (s.stallAfterCode) {
            // Holds the connection open without sending, so the client's read timeout, not a
            // close, ends the attempt.
            conn.StallUntilClosed(10000);
            return;
        }
        conn.SendLine(s.ticks);
        // Read after the time line here; a client with nothing to resume sends its proposal
        // earlier, and the bytes simply wait in the socket until read.
        s.proposed = conn.ReadInt64BE();
        s.check = conn.ReadInt64BE();
        conn.SendInt64BE(s.grant);
        conn.SendInt64BE(s.announced != INT64_MIN ? s.announced : static_cast<int64_t>(s.data.size()));
        // With the default closeAfter the whole data is sent, since SIZE_MAX exceeds any data
        // size.
        const size_t n = std::min(s.closeAfter, s.data.size());
        conn.Send(s.data.substr(0, n));
        if (s.stallAfterData) {
            conn.StallUntilClosed(10000);
            return;
        }
        if (s.closeAfter != SIZE_MAX) {
            // A cut in the data phase: no trailer follows.
            conn.Connection().Close();
            return;
        }
        conn.SendInt32BE(s.trailer);
    });
}

// Sorted, so listings compare equal to a fixed vector whatever order the directory returns.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A backup is the name, an underscore, 13 more characters and ".bak": 1 + 13 + 4 = 18 extra, so
// "doc.txt" (7) gives a 25-character name.
bool HasBackup(const std::string& dir, const std::string& name) {
    for (const auto& n : Listing(dir))
        if (n.rfind(name + "_", 0) == 0 && n.size() == name.size() + 18 && n.substr(n.size() - 4) == ".bak")
            return true;
    return false;
}

class DownloadTest : public testing::Test {
protected:
    // The time line as the server sends it: the date's ticks in decimal.
    std::string Ticks(TDateTime t) { return std::to_string(DateTimeToTicks(t)); }
    TempDir dir{"download-test"};
    // The 500 milliseconds check that the time is set to the millisecond: 1.0 / 86400000.0 of a
    // day is one millisecond.
    const TDateTime serverTime = EncodeDateTime(2022, 3, 4, 5, 6, 7, 500);
};

TEST_F(DownloadTest, FreshDownloadWritesTheFileWithTheServerTime) {
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.data = Pattern(100000);
    ServeDownload(peer, s);
    TransferClient t(peer);
    // Both folders are missing and must be created by the download.
    const std::string path = dir.file("sub/folder/report.doc");  // folders are created
    TDateTime got = 0;
    // The last argument is the file key; got receives the server's time.
    EXPECT_EQ(t.client.DownloadFile(path, "[IsReplace]True[/IsReplace]", got, 42), 10);
    peer.Received(0);
    // Sub-command 2 is the plain download; its line is the session, the key, the language and the
    // caller's condition, hex-wrapped.
    EXPECT_EQ(s.sub, 2);
    EXPECT_EQ(s.line, HexWrap(kSession + "[FileKey]42[/FileKey]" + kLang1 + "[IsReplace]True[/IsReplace]"));
    // No local file: the proposal is offset 0 with check value 0.
    EXPECT_EQ(s.proposed, 0);
    EXPECT_EQ(s.check, 0);
    EXPECT_TRUE(ReadBytes(path) == s.data);
    EXPECT_NEAR(got, serverTime, 1e-9);
    EXPECT_NEAR(TFileOperator().GetFileModifyTime(path), serverTime, 1.0 / 86400000.0);
    // Four progress reports, the last with the whole 100000 bytes done.
    ASSERT_EQ(t.states.size(), 4u);
    EXPECT_EQ(t.states.back(), (std::pair<int64_t, int64_t>(100000, 100000)));
    EXPECT_EQ(t.overs, (std::vector<std::pair<int64_t, int64_t>>{{100000, 100000}}));
    // No ".tmp" or backup file is left beside the result.
    EXPECT_EQ(Listing(dir.file("sub/folder")), std::vector<std::string>{"report.doc"});
}

// 1000 local bytes round down to 992 (62 × 16), and the check value covers those 992 bytes; the
// server grants 992 and sends 8, so the file is 992 + 8 = 1000 bytes.
TEST_F(DownloadTest, ResumeProposesTheLastMultipleOf16WithItsCheckValue) {
    const std::string local = Pattern(1000, 5);
    const std::string path = dir.file("part.bin");
    WriteBytes(path, local);
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.grant = 992;
    s.data = "ABCDEFGH";
    ServeDownload(peer, s);
    TransferClient t(peer);
    EXPECT_EQ(t.client.DownloadFile(path, "", 1), 10);
    peer.Received(0);
    EXPECT_EQ(s.proposed, 992);
    EXPECT_EQ(s.check, CheckValue(local, 992));
    EXPECT_TRUE(ReadBytes(path) == local.substr(0, 992) + "ABCDEFGH");
    EXPECT_EQ(t.overs, (std::vector<std::pair<int64_t, int64_t>>{{1000, 1000}}));
    // A granted resume keeps the file in place, so no backup is made.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"part.bin"});  // no backup
}

TEST_F(DownloadTest, ResumeDropsStaleLocalBytesBeyondTheServerData) {
    // The server grants 992 of the local 1000 bytes but has nothing more: the 8 local bytes after
    // the resume point are not the server's and must not survive.
    const std::string local = Pattern(1000, 5);
    const std::string path = dir.file("part.bin");
    WriteBytes(path, local);
    ::chmod(path.c_str(), 06755);
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.grant = 992;
    ServeDownload(peer, s);
    TransferClient t(peer);
    EXPECT_EQ(t.client.DownloadFile(path, "", 1), 10);
    // The 8 local bytes past the granted offset are cut off, since the server sends no data after
    // 992.
    EXPECT_EQ(ReadBytes(path).size(), 992u);
    // A file resumed from the server's bytes is data: no execute, set-user or set-group bit stays.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DownloadTest, TrailerDecidesPaddingAndBackupRemoval) {
    // An existing file that the server does not resume (offset 0) is moved to a backup, which is
    // deleted once the trailer is accepted.
    struct Case {
        int32_t trailer;
        size_t kept;  // bytes left in the file
        bool backup;  // the backup survives
    } cases[] = {
        {65520, 40, false}, {5, 35, false}, {0, 40, false}, {16, 24, false},
        {100, 40, true},    {17, 40, true}, {-1, 40, true}, {65518, 40, true},
    };
    for (const auto& c : cases) {
        TempDir d("download-trailer");
        const std::string path = d.file("doc.txt");
        WriteBytes(path, Pattern(30, 2));
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = Pattern(40, 3);
        s.trailer = c.trailer;
        ServeDownload(peer, s);
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile(path, "[IsReplace]False[/IsReplace]", 1), 10) << c.trailer;
        // 30 rounds down to 16 even though the server will grant 0.
        EXPECT_EQ(s.proposed, 16) << c.trailer;
        EXPECT_TRUE(ReadBytes(path) == s.data.substr(0, c.kept)) << c.trailer;
        EXPECT_EQ(HasBackup(d.path(), "doc.txt"), c.backup) << c.trailer;
        // The server's time is set whether or not the trailer was accepted.
        EXPECT_NEAR(TFileOperator().GetFileModifyTime(path), serverTime, 1.0 / 86400000.0);
    }
}

TEST_F(DownloadTest, PaddingLargerThanTheDataIsNotAccepted) {
    const std::string path = dir.file("tiny.txt");
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.data = "abc";
    // Padding of 5 would exceed the 3 bytes received, so the trailer is not accepted and the data
    // stays "abc".
    s.trailer = 5;
    ServeDownload(peer, s);
    TransferClient t(peer);
    EXPECT_EQ(t.client.DownloadFile(path, "", 1), 10);
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST_F(DownloadTest, ReplaceBacksUpFirstAndRemovesTheBackupAtTheEnd) {
    const std::string path = dir.file("doc.txt");
    WriteBytes(path, "old content here");
    for (int32_t trailer : {65520, 100}) {
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = "new";
        s.trailer = trailer;
        ServeDownload(peer, s);
        TransferClient t(peer);
        // The tag in lower case with the value 1 also counts as replace.
        EXPECT_EQ(t.client.DownloadFile(path, "[isreplace]1[/isreplace]", 1), 10);
        // A replacing download offers nothing for resuming although a local file exists.
        EXPECT_EQ(s.proposed, 0);  // nothing offered for resuming
        EXPECT_EQ(ReadBytes(path), "new");
        // Even the trailer 100, which is not accepted, leaves no backup when replacing.
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"doc.txt"}) << trailer;
    }
}

TEST_F(DownloadTest, PathWithoutExtensionGoesThroughTmp) {
    // New file: written to ".tmp", renamed at the end.
    {
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = "fresh";
        ServeDownload(peer, s);
        TransferClient t(peer);
        // A name without an extension is written to "README.tmp" first and renamed once complete.
        EXPECT_EQ(t.client.DownloadFile(dir.file("README"), "", 1), 10);
        EXPECT_EQ(ReadBytes(dir.file("README")), "fresh");
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"README"});
    }
    // Existing file, no replace: the old file stays, the new content remains in ".tmp".
    {
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = "second";
        ServeDownload(peer, s);
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile(dir.file("README"), "", 1), 10);
        // Without replace the existing file wins, and the new content stays in ".tmp" beside it.
        EXPECT_EQ(ReadBytes(dir.file("README")), "fresh");
        EXPECT_EQ(ReadBytes(dir.file("README.tmp")), "second");
    }
    // With replace the new content takes the name.
    {
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = "third";
        ServeDownload(peer, s);
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile(dir.file("README"), "[IsReplace]True[/IsReplace]", 1), 10);
        EXPECT_EQ(ReadBytes(dir.file("README")), "third");
        // The ".tmp" left by the previous block is gone as well.
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"README"});
    }
}

TEST_F(DownloadTest, RefusalCodeSetsTheMessageAndReadsNothingMore) {
    DownloadScript s;
    TScriptedPeer peer;
    s.code = 9;
    ServeDownload(peer, s);
    // HSL_CN selects the Chinese texts, which ResultCodeText gives for language index 2, as in the
    // mapping test below.
    TransferClient t(peer, HSL_CN);
    EXPECT_EQ(t.client.DownloadFile(dir.file("x.doc"), "", 1), 9);
    EXPECT_EQ(t.client.GetLastError(), ResultCodeText(9, 2));
    // A refusal creates no file.
    EXPECT_FALSE(fs::exists(dir.file("x.doc")));
}

TEST_F(DownloadTest, NothingToResumeSendsTheProposalWithTheRequest) {
    // The peer reads the request and the proposal before it answers: a client that waited for the
    // answer first would never get one. A refusal then leaves the local file as it was.
    struct TCase {
        const char* what;
        bool localFile;
        const char* cond;
        int32_t code;
    } cases[] = {
        {"no local file", false, "", 10},
        {"replacing a local file", true, "[IsReplace]True[/IsReplace]", 10},
        {"refused, replacing", true, "[IsReplace]True[/IsReplace]", 9},
        {"refused, no local file", false, "", 9},
    };
    for (const auto& k : cases) {
        // Separate names for success and refusal; the file is removed first so each case starts
        // from its own local state.
        const std::string path = dir.file(std::string("early-") + (k.code == 10 ? "ok" : "no") + ".doc");
        fs::remove(path);
        if (k.localFile) WriteBytes(path, "old content");
        int64_t proposed = -1, check = -1;
        TScriptedPeer peer;
        // Unlike ServeDownload, this peer reads the proposal before it sends any reply code.
        peer.Serve([&](TPeerConn& conn) {
            int32_t sub = 0;
            std::string line;
            conn.ReadFileOpening(sub, line);
            proposed = conn.ReadInt64BE();
            check = conn.ReadInt64BE();
            conn.SendInt32BE(k.code);
            // A refused exchange ends after the code.
            if (k.code != 10) return;
            conn.SendLine(Ticks(serverTime));
            conn.SendInt64BE(0);
            conn.SendInt64BE(3);
            conn.Send("new");
            conn.SendInt32BE(65520);
        });
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile(path, k.cond, 7), k.code) << k.what;
        peer.Received(0);
        EXPECT_EQ(proposed, 0) << k.what;
        EXPECT_EQ(check, 0) << k.what;
        if (k.code == 10) EXPECT_EQ(ReadBytes(path), "new") << k.what;
        else if (k.localFile) EXPECT_EQ(ReadBytes(path), "old content") << k.what;
        else EXPECT_FALSE(fs::exists(path)) << k.what;
        // No case leaves a backup, including the refused replacement.
        EXPECT_FALSE(HasBackup(dir.path(), fs::path(path).filename().string())) << k.what;
    }
}

TEST_F(DownloadTest, BreakFlagLeavesThePartialFileAndReturns10) {
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.data = Pattern(100000);
    s.stallAfterData = true;
    ServeDownload(peer, s);
    TransferClient t(peer);
    // The stop flag is set before the download starts.
    std::atomic<int32_t> stop{1};
    t.client.PIsBreak = &stop;
    EXPECT_EQ(t.client.DownloadFile(dir.file("NOEXT"), "", 1), 10);
    // One whole 32768-byte block reaches ".tmp" and no rename follows, with no completion
    // reported.
    EXPECT_EQ(ReadBytes(dir.file("NOEXT.tmp")).size(), 32768u);  // not renamed
    EXPECT_FALSE(fs::exists(dir.file("NOEXT")));
    EXPECT_TRUE(t.overs.empty());
}

TEST_F(DownloadTest, BadRepliesAreErrorsAndNeverTouchOtherFiles) {
    // Each case has its local file of 100 bytes, so the offer is 96 bytes, the largest multiple of
    // 16.
    struct Case {
        const char* what;
        std::string ticks;
        int64_t grant;
        int64_t announced;
        size_t closeAfter;
        uint8_t code;
        // Negative count and a grant of 4096 beyond the 96 offered give 2; a non-numeric time line
        // gives 127 with the conversion message; a cut after 300 of 1000 bytes gives 2 with the
        // closed-connection text.
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {"negative byte count", "1", 0, -5, SIZE_MAX, 2, ""},
        {"offset beyond what was offered", "1", 4096, 10, SIZE_MAX, 2, ""},
        {"time line is no number", "yesterday", 0, 10, SIZE_MAX, 127, "'yesterday' is not a valid integer value"},
        {"closed in the data phase", "1", 0, 1000, 300, 2, "Connection closed gracefully! "},
    };
    for (const auto& c : cases) {
        TempDir d("download-bad");
        const std::string path = d.file("doc.bin");
        WriteBytes(path, Pattern(100, 4));  // offered for resuming: 96 bytes
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = c.ticks;
        s.grant = c.grant;
        s.announced = c.announced;
        s.data = Pattern(1000, 6);
        s.closeAfter = c.closeAfter;
        ServeDownload(peer, s);
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile(path, "", 1), c.code) << c.what;
        if (c.error.empty()) {
            EXPECT_FALSE(t.client.GetLastError().empty()) << c.what;
        } else {
            EXPECT_EQ(t.client.GetLastError(), c.error) << c.what;
        }
        // Each bad reply is reported once through the socket error callback.
        EXPECT_EQ(t.socketErrors.size(), 1u) << c.what;
        for (const auto& n : Listing(d.path())) {
            // Every file left must start with "doc.bin", so nothing outside this file's own names
            // is written.
            EXPECT_EQ(n.rfind("doc.bin", 0), 0u) << c.what << ": " << n;
        }
        // Only for these cases is the local file known to stay byte for byte as it was.
        if (c.grant > 96 || c.announced < 0) {  // refused before anything was written
            EXPECT_TRUE(ReadBytes(path) == Pattern(100, 4)) << c.what;
        }
    }
}

TEST_F(DownloadTest, ReadTimeoutRetriesOnceAndResumes) {
    const std::string data = Pattern(100000, 8);
    const std::string path = dir.file("doc.pdf");
    WriteBytes(path, "previous version");
    DownloadScript first, second;
    TScriptedPeer peer;
    first.ticks = second.ticks = Ticks(serverTime);
    // The first attempt stops after 40000 of the 100000 announced bytes; only whole 32768-byte
    // blocks are stored, so one block is kept.
    first.data = data.substr(0, 40000);
    first.announced = 100000;
    first.stallAfterData = true;
    // Whole blocks only reach the file: the first attempt leaves 32768 bytes.
    second.grant = 32768;
    second.data = data.substr(32768);
    ServeDownload(peer, first);
    ServeDownload(peer, second);
    // A read timeout of 500 ends the stalled first attempt; the client retries once.
    TransferClient t(peer, HSL_ENG, 500);
    EXPECT_EQ(t.client.DownloadFile(path, "[IsReplace]True[/IsReplace]", 1), 10);
    peer.Received(1);
    // The first attempt replaces, so it offers nothing; the retry resumes from its own stored
    // block.
    EXPECT_EQ(first.proposed, 0);
    EXPECT_EQ(second.proposed, 32768);  // the retry offers what the first attempt stored
    EXPECT_EQ(second.check, CheckValue(data, 32768));
    // The retry sends the same request line as the first attempt.
    EXPECT_EQ(second.line, first.line);
    EXPECT_TRUE(ReadBytes(path) == data);
    EXPECT_EQ(t.socketErrors.size(), 1u);
    // The backup of the replaced version goes once the retry completed.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"doc.pdf"});
}

// Large downloads reach the file in stages of 1 MiB: a stop or a cut connection still leaves
// exactly the whole blocks that arrived, and the retry resumes from them.
TEST_F(DownloadTest, LargeDownloadsKeepEveryWholeBlockOnAStopOrACut) {
    // 6 MiB plus 123 bytes, so the last block is partial.
    const std::string data = Pattern((6 << 20) + 123, 11);
    {
        const std::string path = dir.file("stopped.bin");
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = data;
        s.stallAfterData = true;
        ServeDownload(peer, s);
        TransferClient t(peer);
        std::atomic<int32_t> stop{0};
        t.client.PIsBreak = &stop;
        t.client.OnTransmitState = [&](TRobotTcpClient&, int64_t, int64_t done) {
            // 3 << 20 is 3145728 bytes, three stages of 1 MiB.
            if (done >= (3 << 20)) stop = 1;
        };
        // A stopped download still returns 10.
        EXPECT_EQ(t.client.DownloadFile(path, "", 1), 10);
        // The block after the one that asked for the stop is the last one stored.
        EXPECT_TRUE(ReadBytes(path) == data.substr(0, (3 << 20) + 32768));
    }
    const std::string path = dir.file("cut.bin");
    DownloadScript first, second;
    TScriptedPeer peer;
    first.ticks = second.ticks = Ticks(serverTime);
    // The cut attempt delivers 5 MiB and 1000 bytes; only the five whole 1 MiB stages are stored
    // and offered on retry.
    first.data = data.substr(0, (5 << 20) + 1000);
    first.announced = static_cast<int64_t>(data.size());
    first.stallAfterData = true;
    second.grant = 5 << 20;
    second.data = data.substr(5 << 20);
    ServeDownload(peer, first);
    ServeDownload(peer, second);
    TransferClient t(peer, HSL_ENG, 500);
    EXPECT_EQ(t.client.DownloadFile(path, "", 1), 10);
    EXPECT_EQ(second.proposed, 5 << 20);
    EXPECT_EQ(second.check, CheckValue(data, 5 << 20));
    EXPECT_TRUE(ReadBytes(path) == data);
    // Progress ends at the full size although part of it came from the first attempt.
    EXPECT_EQ(t.states.back(), std::make_pair(static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())));
}

TEST_F(DownloadTest, ReadTimeoutBeforeTheDataPhaseNeverResumesFromTheReplacedVersion) {
    // The old version is still in place when the first attempt times out: a replacing download
    // must not offer it for resuming (a server whose copy ends in the same bytes would grant it).
    const std::string path = dir.file("same-size.doc");
    // 64 bytes whose last 16 match the server's copy; resuming from them would keep the 48 stale
    // 'o' bytes.
    const std::string old = std::string(48, 'o') + std::string(16, '\xFF');
    WriteBytes(path, old);
    DownloadScript first, second;
    TScriptedPeer peer;
    // The first attempt times out after the code, before any data is written.
    first.stallAfterCode = true;
    second.ticks = Ticks(serverTime);
    second.data = std::string(48, 'n') + std::string(16, '\xFF');
    ServeDownload(peer, first);
    ServeDownload(peer, second);
    TransferClient t(peer, HSL_ENG, 300);
    EXPECT_EQ(t.client.DownloadFile(path, "[IsReplace]True[/IsReplace]", 1), 10);
    peer.Received(1);
    // The retry, still replacing, offers 0 rather than the old version's 64 bytes.
    EXPECT_EQ(second.proposed, 0);
    EXPECT_EQ(second.check, 0);
    EXPECT_TRUE(ReadBytes(path) == second.data);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"same-size.doc"});
}

TEST_F(DownloadTest, TargetThatNamesNoFileIsALocalOpenError) {
    // A target without a file name must not make the download write ".tmp" in the working
    // directory.
    const std::string cwdTmp = (fs::current_path() / ".tmp").string();
    for (const std::string& target : {std::string(), dir.file("folder") + "/"}) {
        DownloadScript s;
        TScriptedPeer peer;
        s.ticks = Ticks(serverTime);
        s.data = "data";
        ServeDownload(peer, s);
        TransferClient t(peer);
        // 12 is the local open error code, and the folder stays empty.
        EXPECT_EQ(t.client.DownloadFile(target, "", 1), 12) << target;
        EXPECT_FALSE(fs::exists(cwdTmp)) << target;
        EXPECT_TRUE(Listing(dir.path()).empty()) << target;
    }
}

TEST_F(DownloadTest, ReadTimeoutWhoseRetryFailsReportsTheTimeout) {
    for (int lang : {HSL_ENG, HSL_CN}) {
        DownloadScript first;
        // Only one play is queued, so the retry gets no exchange and fails at once.
        TScriptedPeer peer;  // the retry's connection is accepted and closed at once
        first.ticks = Ticks(serverTime);
        first.data = Pattern(1000);
        first.announced = 5000;
        first.stallAfterData = true;
        ServeDownload(peer, first);
        TransferClient t(peer, lang, 300);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t.client.DownloadFile(dir.file("late.doc"), "", 1), 2);
        // The failed retry must not add another long wait: the whole call stays under 5 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        // The timeout text, not the retry's connection error, is what is reported.
        EXPECT_EQ(t.client.GetLastError(), lang == 1 ? " File transfer timeout! " : "传输文件中超时！");
    }
}

TEST_F(DownloadTest, DownloadFile2ComparesWithTheServerFirst) {
    const std::string path = dir.file("local.doc");
    WriteBytes(path, "12345");
    const TDateTime local = EncodeDateTime(2024, 6, 1, 10, 0, 0);
    {
        const double unix = DateTimeToUnixSeconds(local);
        // Access and modify times are both set to the local date, so the request's locDT reads
        // 2024-06-01 10:00:00.
        timespec ts[2] = {{static_cast<time_t>(unix), 0}, {static_cast<time_t>(unix), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }
    struct Case {
        int secondsNewer;
        uint8_t result;
    } cases[] = {{3, 52}, {1, 10}, {-100, 10}};
    for (const auto& c : cases) {
        DownloadScript s;
        TScriptedPeer peer;
        // The server time is the local time minus the case's seconds, as a fraction of a day.
        const std::string serverDt = DateTimeToText(local - c.secondsNewer / 86400.0);
        peer.ServeReply(ReplyFrame('P', "[Dt]" + serverDt + "[/Dt][Size]5[/Size]"));
        s.ticks = Ticks(serverTime);
        s.data = "fresh";
        ServeDownload(peer, s);
        TransferClient t(peer);
        EXPECT_EQ(t.client.DownloadFile2(path, 77), c.result) << c.secondsNewer;
        // The comparison request is type 52 with the session, the key and the local time and size.
        EXPECT_EQ(peer.Received(0),
                  RequestBytes(52, kSession + "[fileKey]77[/fileKey][locDT]2024-06-01 10:00:00[/locDT]"
                                              "[locSize]5[/locSize]"));
        if (c.result == 52) {
            EXPECT_EQ(t.client.GetLastError(), ResultCodeText(52, 1));
            // A kept file means no second connection for the download.
            EXPECT_EQ(peer.ConnectionCount(), 1u);
            EXPECT_EQ(ReadBytes(path), "12345");
        } else {
            peer.Received(1);
            // After the comparison the download always replaces.
            EXPECT_EQ(s.line, HexWrap(kSession + "[FileKey]77[/FileKey]" + kLang1 + "[IsReplace]True[/IsReplace]"));
            EXPECT_EQ(ReadBytes(path), "fresh");
            // Put the local state back for the next case.
            WriteBytes(path, "12345");
            const double unix = DateTimeToUnixSeconds(local);
            timespec ts[2] = {{static_cast<time_t>(unix), 0}, {static_cast<time_t>(unix), 0}};
            utimensat(AT_FDCWD, path.c_str(), ts, 0);
        }
    }
}

TEST_F(DownloadTest, DownloadFile2WithAMalformedServerTimeIsAnError) {
    const std::string path = dir.file("local.doc");
    WriteBytes(path, "12345");
    TScriptedPeer peer;
    peer.ServeReply(ReplyFrame('P', "[Dt]soon[/Dt][Size]5[/Size]"));
    TransferClient t(peer);
    // An unreadable server time gives 127 and stops before any download connection.
    EXPECT_EQ(t.client.DownloadFile2(path, 77), 127);
    EXPECT_NE(t.client.GetLastError().find("Wrong date format"), std::string::npos);
    EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST_F(DownloadTest, DownloadFile2WithoutALocalFileDownloadsAtOnce) {
    DownloadScript s;
    TScriptedPeer peer;
    s.ticks = Ticks(serverTime);
    s.data = "data";
    ServeDownload(peer, s);
    TransferClient t(peer);
    // Without a local file there is nothing to compare, so only the download exchange is queued.
    EXPECT_EQ(t.client.DownloadFile2(dir.file("new.doc"), 3), 10);
    EXPECT_EQ(ReadBytes(dir.file("new.doc")), "data");
}

TEST_F(DownloadTest, ApiReceiveFileSendsTheCallersLine) {
    DownloadScript s;
    TScriptedPeer peer;
    // The time line is not sent for sub-command 8; ApiReceiveFile uses the time the caller gives.
    s.ticks = "";  // sub-command 8 sends no time line: the caller gives the time
    peer.Serve([&s](TPeerConn& conn) {
        conn.ReadFileOpening(s.sub, s.line);
        conn.SendInt32BE(10);
        s.proposed = conn.ReadInt64BE();
        s.check = conn.ReadInt64BE();
        conn.SendInt64BE(0);
        conn.SendInt64BE(4);
        conn.Send("wxyz");
        conn.SendInt32BE(65520);
        // The peer sends one more 64-bit value after the trailer.
        conn.SendInt64BE(123);
    });
    peer.Serve([](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        // Code 4 is followed by a text line that becomes the last error.
        conn.SendInt32BE(4);
        conn.SendLine("no such thing");
        conn.SendInt64BE(0);
    });
    TransferClient t(peer);
    EXPECT_EQ(t.client.ApiReceiveFile("[Any]1[/Any]", dir.file("api.bin"), serverTime), 10);
    EXPECT_EQ(s.sub, 8);
    // Only the caller's text is wrapped: no session, key or language is added.
    EXPECT_EQ(s.line, HexWrap("[Any]1[/Any]"));
    EXPECT_EQ(ReadBytes(dir.file("api.bin")), "wxyz");
    EXPECT_NEAR(TFileOperator().GetFileModifyTime(dir.file("api.bin")), serverTime, 1.0 / 86400000.0);
    EXPECT_EQ(t.client.ApiReceiveFile("[Any]2[/Any]", dir.file("api2.bin"), serverTime), 4);
    EXPECT_EQ(t.client.GetLastError(), "no such thing");
}

// The error mapping as the callers see it, by kind and language.
class MappingClient : public TRobotTcpClient {
public:
    using TRobotTcpClient::MapTransferException;
};

// Each kind is checked in languages 0, 1 and 2: 1 gives the English text, 2 the Chinese, 0 an
// empty text, while Network and Other keep the raw message in every language.
TEST(TransferErrorMapping, KindsAndLanguages) {
    struct Case {
        TTransferErrorKind kind;
        uint8_t code;
        const char* cn;
        const char* en;
    } cases[] = {
        {TTransferErrorKind::ConnectionClosed, 2, "网络原因导致服务器链接中断! ", "Connection closed gracefully! "},
        {TTransferErrorKind::SocketError, 2, "传输文件中连接服务器发生错误！",
         " Server connection error while transferring file!"},
        {TTransferErrorKind::LocalFileOpen, 12, "打开本地文件时发生错误！",
         " Error occurred while opening local files! "},
        {TTransferErrorKind::LocalFileWrite, 11, "写本地文件时发生错误！",
         " Error occurred while writting local files! "},
        {TTransferErrorKind::ReadTimeout, 2, "传输文件中超时！", " File transfer timeout! "},
        {TTransferErrorKind::Network, 2, "raw message", "raw message"},
        {TTransferErrorKind::Other, 127, "raw message", "raw message"},
    };
    for (const auto& c : cases) {
        for (int lang : {0, 1, 2}) {
            MappingClient m;
            m.SetLanguage(lang);
            uint8_t code = 0;
            std::string text = "unchanged";
            // The text starts as "unchanged", so the check also shows that language 0 overwrites
            // it with an empty string.
            m.MapTransferException(TTransferError(c.kind, "raw message"), code, text);
            EXPECT_EQ(code, c.code);
            const bool own = c.kind == TTransferErrorKind::Network || c.kind == TTransferErrorKind::Other;
            EXPECT_EQ(text, own ? "raw message" : lang == 2 ? c.cn : lang == 1 ? c.en : "");
        }
    }
    MappingClient m;
    uint8_t code = 0;
    std::string text;
    // An exception that is not a transfer error maps to 127 with its own message.
    m.MapTransferException(std::runtime_error("Wrong date format x"), code, text);
    EXPECT_EQ(code, 127);
    EXPECT_EQ(text, "Wrong date format x");
}

}  // namespace
}  // namespace zt::test
