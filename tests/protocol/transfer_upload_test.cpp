// Uploads on the file channel against a scripted peer: exact request lines, resume decisions,
// trailers, the break flag, refusal codes and errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <sstream>

#include "common/hashes.h"
#include "common/tidyfile.h"
#include "protocol/result_codes.h"
#include "transfer_fixture.h"

namespace zt::test {
namespace {

// What the peer saw of one upload data phase.
struct UploadSeen {
    int32_t sub = 0;
    std::string line;
    int64_t start = -1;
    int64_t remaining = -1;
    std::string data;
    int32_t trailer = 0;
};

// Serves one upload: reply code, the server's resume point and check value, then reads the data
// phase and answers with the file key.
void ServeUpload(TScriptedPeer& peer, UploadSeen& seen, int32_t code, int64_t p, int64_t c, int64_t fileKey = 777) {
    peer.Serve([&seen, code, p, c, fileKey](TPeerConn& conn) {
        conn.ReadFileOpening(seen.sub, seen.line);
        conn.SendInt32BE(code);
        conn.SendInt64BE(p);
        conn.SendInt64BE(c);
        seen.start = conn.ReadInt64BE();
        seen.remaining = conn.ReadInt64BE();
        seen.data = conn.ReadExact(static_cast<size_t>(seen.remaining));
        // A stopped upload sends fewer bytes than announced: the trailer comes early.
        seen.trailer = conn.ReadInt32BE();
        conn.SendInt64BE(fileKey);
    });
}

class UploadTest : public testing::Test {
protected:
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        WriteBytes(path, bytes);
        return path;
    }
    TempDir dir{"upload-test"};
};

TEST_F(UploadTest, UploadFileSendsTheRequestLineAndTheWholeFile) {
    const std::string data = Pattern(100000);
    const std::string path = MakeFile("report.doc", data);
    TTidyFile file;
    file.Path = path;
    file.NameHash = -5;
    file.Size = 100000;
    file.Kind = 0x646F63;
    file.Summary = "sum";
    file.ModifyDT = EncodeDateTime(2024, 1, 31, 14, 25, 30);
    file.FilePrt = "[p]1[/p]";
    file.SC = 2;
    file.DisplayName = "报告.doc";

    UploadSeen seen;
    TScriptedPeer peer;
    ServeUpload(peer, seen, 3, 0, 0);
    TransferClient t(peer);
    int64_t key = 0;
    EXPECT_EQ(t.client.UploadFile(12, "sub/dir", key, file, 34), 3);
    EXPECT_EQ(key, 777);
    peer.Received(0);

    EXPECT_EQ(seen.sub, 1);
    EXPECT_EQ(seen.line, HexWrap(kSession +
                                 "[DestOwnerId]12[/DestOwnerId][DestFolderId]34[/DestFolderId]"
                                 "[SubFolderName]sub/dir[/SubFolderName][NameHash]-5[/NameHash][Size]100000[/Size]"
                                 "[Kind]6582115[/Kind][PathAndName]报告.doc[/PathAndName][Summary]sum[/Summary]"
                                 "[ModifyDate]" +
                                 std::to_string(DateTimeToTicks(file.ModifyDT)) +
                                 "[/ModifyDate][FielPrt][p]1[/p][/FielPrt][SC]2[/SC]" + kLang1));
    EXPECT_EQ(seen.start, 0);
    EXPECT_EQ(seen.remaining, 100000);
    EXPECT_TRUE(seen.data == data);
    EXPECT_EQ(seen.trailer, 65520);
    // One progress call per block of 32768, then the end event.
    ASSERT_EQ(t.states.size(), 4u);
    EXPECT_EQ(t.states[0], (std::pair<int64_t, int64_t>(100000, 32768)));
    EXPECT_EQ(t.states[3], (std::pair<int64_t, int64_t>(100000, 100000)));
    EXPECT_EQ(t.works, 4);
    EXPECT_EQ(t.overs, (std::vector<std::pair<int64_t, int64_t>>{{100000, 100000}}));
}

TEST_F(UploadTest, ResumeOnlyFromAConfirmedServerPoint) {
    const std::string data = Pattern(50000, 7);
    const std::string path = MakeFile("a.bin", data);
    const int64_t n = 50000;
    struct Case {
        const char* what;
        int64_t p;
        int64_t c;
        int64_t start;
    } cases[] = {
        {"nothing on the server", 0, 0, 0},
        {"matching check value", 40000, CheckValue(data, 40000), 40000},
        {"check value differs", 40000, CheckValue(data, 40000) + 1, 0},
        {"point beyond the local size", n + 16, CheckValue(data, 40000), 0},
        {"point below 8", 7, 0, 0},
        {"negative point", -16, 0, 0},
        {"whole file already there", n, CheckValue(data, n), n},
        {"point 8 exactly", 8, CheckValue(data, 8), 8},
    };
    for (const auto& c : cases) {
        UploadSeen seen;
        TScriptedPeer peer;
        ServeUpload(peer, seen, 3, c.p, c.c);
        TransferClient t(peer);
        int64_t key = 0;
        TTidyFile file = MakeLocalTidyFile(path);
        EXPECT_EQ(t.client.UploadFile(1, "", key, file, 2), 3) << c.what;
        peer.Received(0);
        EXPECT_EQ(seen.start, c.start) << c.what;
        EXPECT_EQ(seen.remaining, n - c.start) << c.what;
        EXPECT_TRUE(seen.data == data.substr(static_cast<size_t>(c.start))) << c.what;
        EXPECT_EQ(seen.trailer, 65520) << c.what;
        ASSERT_EQ(t.overs.size(), 1u);
        EXPECT_EQ(t.overs[0], (std::pair<int64_t, int64_t>(n, n))) << c.what;
    }
}

TEST_F(UploadTest, BreakFlagStopsAfterTheFirstBlockWithTheShortTrailer) {
    const std::string path = MakeFile("big.bin", Pattern(100000));
    UploadSeen seen;
    TScriptedPeer peer;
    peer.Serve([&seen](TPeerConn& conn) {
        conn.ReadFileOpening(seen.sub, seen.line);
        conn.SendInt32BE(3);
        conn.SendInt64BE(0);
        conn.SendInt64BE(0);
        seen.start = conn.ReadInt64BE();
        seen.remaining = conn.ReadInt64BE();
        seen.data = conn.ReadExact(32768);
        seen.trailer = conn.ReadInt32BE();
        conn.SendInt64BE(55);
    });
    TransferClient t(peer);
    std::atomic<int32_t> stop{1};
    t.client.PIsBreak = &stop;
    int64_t key = 0;
    EXPECT_EQ(t.client.UploadFile(1, "", key, MakeLocalTidyFile(path), 2), 3);
    EXPECT_EQ(key, 55);
    peer.Received(0);
    EXPECT_EQ(seen.trailer, 65518);
    EXPECT_EQ(t.overs, (std::vector<std::pair<int64_t, int64_t>>{{100000, 32768}}));
    EXPECT_TRUE(t.states.empty());
}

TEST_F(UploadTest, RefusalsSetTheErrorTextAndStillReadTheKey) {
    const std::string path = MakeFile("a.txt", "abc");
    struct Case {
        int32_t code;
        std::string line;  // sent after code 100
        std::string error;
    } cases[] = {
        {100, HexWrap("磁盘已满"), "磁盘已满"}, {100, "%_ZZ_%", "%_ZZ_%"},  // not hexadecimal: taken as it is
        {100, "plain words", "plain words"},    {5, "", ResultCodeText(5, 1)},
        {0x1205, "", ResultCodeText(5, 1)},  // only the low 8 bits count
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        peer.Serve([&c](TPeerConn& conn) {
            int32_t sub;
            std::string line;
            conn.ReadFileOpening(sub, line);
            conn.SendInt32BE(c.code);
            if (c.code == 100) conn.SendLine(c.line);
            conn.SendInt64BE(-1);
        });
        TransferClient t(peer);
        int64_t key = 9;
        EXPECT_EQ(t.client.UploadFile(1, "", key, MakeLocalTidyFile(path), 2), c.code & 0xFF);
        EXPECT_EQ(key, -1);
        EXPECT_EQ(t.client.GetLastError(), c.error);
        EXPECT_TRUE(t.overs.empty());
    }
}

TEST_F(UploadTest, NothingIsSentForAMissingFileOrOwnerZero) {
    TScriptedPeer peer;
    TransferClient t(peer);
    int64_t key = 4;
    TTidyFile missing;
    missing.Path = dir.file("missing.doc");
    EXPECT_EQ(t.client.UploadFile(1, "", key, missing, 2), 0);
    EXPECT_EQ(t.client.GetLastError(), "file does not exist ");
    EXPECT_EQ(t.client.UploadFile(0, "", key, MakeLocalTidyFile(MakeFile("x.txt", "x")), 2), 0);
    EXPECT_EQ(t.client.GetLastError(), "group id is 0");
    EXPECT_EQ(key, 4);
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST_F(UploadTest, ConnectionClosedInTheDataPhaseIsCode2) {
    const std::string path = MakeFile("big.bin", Pattern(3000000));
    TScriptedPeer peer;
    peer.Serve([](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        conn.SendInt32BE(3);
        conn.SendInt64BE(0);
        conn.SendInt64BE(0);
        conn.ReadExact(16 + 1000);
        conn.Connection().Close();
    });
    TransferClient t(peer);
    int64_t key = 0;
    EXPECT_EQ(t.client.UploadFile(1, "", key, MakeLocalTidyFile(path), 2), 2);
    EXPECT_EQ(t.socketErrors.size(), 1u);
    EXPECT_FALSE(t.client.GetLastError().empty());
}

TEST_F(UploadTest, UploadFile2SendsTheWholeFileAndTakesTheSecondCode) {
    const std::string data = Pattern(70000, 3);
    const std::string path = MakeFile("new.docx", data);
    const TDateTime when = EncodeDateTime(2023, 5, 6, 7, 8, 9);
    {
        // The modification time travels as ticks.
        const double unix = DateTimeToUnixSeconds(when);
        timespec ts[2] = {{static_cast<time_t>(unix), 0}, {static_cast<time_t>(unix), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }
    struct Case {
        int32_t first;
        int32_t second;  // -1: no data phase
        uint8_t result;
        bool errorSet;
    } cases[] = {
        {3, 3, 3, false},
        {29, 29, 29, true},  // stored, waiting for approval: its message stays in the error text
        {3, 16, 16, true},
        {7, -1, 7, true},
    };
    for (const auto& c : cases) {
        UploadSeen seen;
        TScriptedPeer peer;
        peer.Serve([&seen, c](TPeerConn& conn) {
            conn.ReadFileOpening(seen.sub, seen.line);
            conn.SendInt32BE(c.first);
            if (c.second < 0) return;
            conn.SendInt64BE(4096);  // ignored: the whole file goes
            conn.SendInt64BE(1);
            seen.start = conn.ReadInt64BE();
            seen.remaining = conn.ReadInt64BE();
            seen.data = conn.ReadExact(static_cast<size_t>(seen.remaining));
            seen.trailer = conn.ReadInt32BE();
            conn.SendInt32BE(c.second);
        });
        TransferClient t(peer);
        EXPECT_EQ(t.client.UploadFile2(path, "[IsCheckin]True[/IsCheckin]", 99), c.result);
        peer.Received(0);
        EXPECT_EQ(seen.sub, 3);
        EXPECT_EQ(seen.line, HexWrap(kSession + "[Key]99[/Key][Size]70000[/Size][ModifyDate]" +
                                     std::to_string(DateTimeToTicks(when)) + "[/ModifyDate]" + kLang1 +
                                     "[IsCheckin]True[/IsCheckin]"));
        if (c.second >= 0) {
            EXPECT_EQ(seen.start, 0);
            EXPECT_EQ(seen.remaining, 70000);
            EXPECT_TRUE(seen.data == data);
            EXPECT_EQ(seen.trailer, 65520);
            EXPECT_TRUE(t.states.empty());  // a whole send reports no progress, only its end
            EXPECT_EQ(t.overs.size(), 1u);
        }
        EXPECT_EQ(t.client.GetLastError(), c.errorSet ? ResultCodeText(c.result, 1) : "");
    }
}

TEST_F(UploadTest, UploadFile2OfAMissingFileSendsNothing) {
    TScriptedPeer peer;
    TransferClient t(peer);
    EXPECT_EQ(t.client.UploadFile2(dir.file("gone.doc"), "", 1), 0);
    EXPECT_EQ(t.client.GetLastError(), "");
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

// Where the kernel does not copy (TLS, a stream) the source is read well ahead of the blocks: the
// bytes, the resume point, the block-by-block progress and a stop must come out as they do without.
TEST_F(UploadTest, UploadsReadAheadOfTheirBlocksOverTlsAndFromAStream) {
    const int64_t n = 600000;  // more than two read-ahead buffers, and a short last block
    const std::string data = Pattern(static_cast<size_t>(n), 3);
    const std::string path = MakeFile("tls.bin", data);
    struct Case {
        const char* what;
        bool tls;
        bool stream;
        int64_t p;  // the server's resume point (0: none)
        bool stop;  // the break flag is set from the start
    } cases[] = {
        {"file over TLS", true, false, 0, false},
        {"file over TLS, resumed", true, false, 300016, false},
        {"stream", false, true, 0, false},
        {"stream over TLS, resumed", true, true, 40000, false},
        {"file over TLS, stopped", true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UploadSeen seen;
        TScriptedPeer peer(c.tls);
        const int64_t sent = c.stop ? 32768 : n - c.p;
        peer.Serve([&seen, &c, &data, sent](TPeerConn& conn) {
            conn.ReadFileOpening(seen.sub, seen.line);
            conn.SendInt32BE(3);
            conn.SendInt64BE(c.p);
            conn.SendInt64BE(c.p ? CheckValue(data, static_cast<size_t>(c.p)) : 0);
            seen.start = conn.ReadInt64BE();
            seen.remaining = conn.ReadInt64BE();
            seen.data = conn.ReadExact(static_cast<size_t>(sent));
            seen.trailer = conn.ReadInt32BE();
            if (c.stream) conn.SendInt32BE(3);
            else conn.SendInt64BE(9);
        });
        TransferClient t(peer);
        std::atomic<int32_t> stop{c.stop ? 1 : 0};
        t.client.PIsBreak = &stop;
        int64_t key = 0;
        if (c.stream) {
            std::istringstream stream(data);
            uint8_t code = 0;
            EXPECT_EQ(t.client.UploadKmItemFile("bin", stream, code, 5), 3);
        } else {
            EXPECT_EQ(t.client.UploadFile(1, "", key, MakeLocalTidyFile(path), 2), 3);
        }
        peer.Received(0);
        EXPECT_EQ(seen.start, c.p);
        EXPECT_EQ(seen.remaining, n - c.p);
        EXPECT_TRUE(seen.data == data.substr(static_cast<size_t>(c.p), static_cast<size_t>(sent)));
        EXPECT_EQ(seen.trailer, c.stop ? 65518 : 65520);
        const size_t blocks = c.stop ? 0 : static_cast<size_t>((n - c.p + 32767) / 32768);
        ASSERT_EQ(t.states.size(), blocks);
        if (blocks) {
            EXPECT_EQ(t.states[0], (std::pair<int64_t, int64_t>(n, c.p + 32768)));
            EXPECT_EQ(t.states.back(), (std::pair<int64_t, int64_t>(n, n)));
        }
        EXPECT_EQ(t.overs, (std::vector<std::pair<int64_t, int64_t>>{{n, c.p + sent}}));
    }
}

TEST_F(UploadTest, UploadKmItemFileResumesAStream) {
    const std::string data = Pattern(40000, 9);
    UploadSeen seen;
    TScriptedPeer peer;
    peer.Serve([&seen, &data](TPeerConn& conn) {
        conn.ReadFileOpening(seen.sub, seen.line);
        conn.SendInt32BE(3);
        conn.SendInt64BE(32000);
        conn.SendInt64BE(CheckValue(data, 32000));
        seen.start = conn.ReadInt64BE();
        seen.remaining = conn.ReadInt64BE();
        seen.data = conn.ReadExact(static_cast<size_t>(seen.remaining));
        seen.trailer = conn.ReadInt32BE();
        conn.SendInt32BE(3);
    });
    TransferClient t(peer);
    std::istringstream stream(data);
    uint8_t code = 0;
    EXPECT_EQ(t.client.UploadKmItemFile("png", stream, code, 5), 3);
    EXPECT_EQ(code, 3);
    peer.Received(0);
    EXPECT_EQ(seen.sub, 5);
    EXPECT_EQ(seen.line, HexWrap(kSession + "[Key]5[/Key][Ext]png[/Ext]"));
    EXPECT_EQ(seen.start, 32000);
    EXPECT_TRUE(seen.data == data.substr(32000));
    EXPECT_EQ(seen.trailer, 65520);

    // Refused: the message of the code, result 0.
    TScriptedPeer refusing;
    refusing.Serve([](TPeerConn& conn) {
        int32_t sub;
        std::string line;
        conn.ReadFileOpening(sub, line);
        conn.SendInt32BE(8);
    });
    TransferClient r(refusing);
    std::istringstream again(data);
    EXPECT_EQ(r.client.UploadKmItemFile("png", again, code, 5), 0);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(r.client.GetLastError(), ResultCodeText(8, 1));
}

}  // namespace
}  // namespace zt::test
