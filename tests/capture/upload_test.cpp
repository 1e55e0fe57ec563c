/*
 * Tests the capture upload path. UploadBaseName picks each page's base name. TPageUploader::Run
 * turns the capture window's page bitmaps into numbered JPEGs next to them and hands each one to a
 * remote. The remote is either CaptureRemoteFake, which records uploads and archive GETs, or
 * TServerUploadRemote talking to a spawned server. Run reports each failed archive call through
 * OnArchiveFailed and returns the created keys plus a hint text. ArchiveLinkUrl and
 * ProgressPercent are checked on their own, and the server fixture points the global client
 * configuration at the spawned server before each test and rebuilds it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/capture_pages.h"
#include "capture/capture_texts.h"
#include "capture/capture_upload.h"
#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/tagtext.h"
#include "fakes.h"
#include "protocol/robot_client.h"
#include "temp_env.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The stem drops everything from the first dot, so "x.jpg.jpg" and "b.Jpgz" lose both parts. A
// single page keeps the bare stem. Otherwise the one-based suffix is zero-padded to a width the
// rows pin as one digit for 2 or 3 pages, two for 4 to 31, and three for 32 and 40.
TEST(CaptureUpload, PageNamesFollowTheDigitRule) {
    struct Case {
        const char* name;
        size_t index, count;
        const char* want;
    };
    const Case cases[] = {
        {"Scan.JPG", 0, 1, "Scan"},
        {"Scan.JPG", 0, 5, "Scan_01"},
        {"Scan.JPG", 4, 5, "Scan_05"},
        {"a", 0, 3, "a_1"},
        {"a", 2, 3, "a_3"},
        {"a", 0, 40, "a_001"},
        {"a", 39, 40, "a_040"},
        {"a", 3, 4, "a_04"},
        {"a", 30, 31, "a_31"},
        {"a", 0, 32, "a_001"},
        {"x.jpg.jpg", 0, 1, "x"},
        {"b.Jpgz", 0, 2, "b_1"},
        {"noext", 0, 1, "noext"},
        {"文件", 9, 10, "文件_10"},
    };
    // The failure message carries the input name and page count so the failing row can be told
    // apart.
    for (const auto& c : cases) EXPECT_EQ(UploadBaseName(c.name, c.index, c.count), c.want) << c.name << " " << c.count;
}

// Pages on disk as the capture window leaves them.
std::vector<std::string> MakePages(test::TempDir& dir, TCapturePages& pages, int n) {
    // Each page gets its own width (4+i) and red value (i), so no two bitmaps are equal; AddPage
    // writes them into the directory the pages object was built on.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(pages.AddPage(TImage24(4 + i, 3, {static_cast<uint8_t>(i), 0, 0})));
    std::vector<std::string> out;
    // The paths come from the pages object, so they are exactly the files the uploader will read.
    for (size_t i = 0; i < pages.Count(); ++i) out.push_back(pages.PagePath(i));
    (void)dir;
    return out;
}

// An empty names list means per-page file names are not compared; the 40-page row is checked only
// at its first and last page.
struct UploadCase {
    int pages;
    int32_t arcId;
    std::vector<std::string> names;
};

TEST(CaptureUpload, EveryPageBecomesANumberedJpegThatIsRemovedAfterwards) {
    const UploadCase cases[] = {
        {1, 0, {"Scan.jpg"}},
        {3, 9, {"Scan_1.jpg", "Scan_2.jpg", "Scan_3.jpg"}},
        {40, 0, {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        TCapturePages pages(dir.path());
        test::CaptureRemoteFake remote;
        // The job's fields are positional. The name keeps its blanks and upper-case extension and
        // still yields "Scan". The 5 and 77 come back as Owner and Folder of every upload. The
        // case's archive id sits in the fifth slot.
        TPageUploadJob job{"  Scan.JPG ", MakePages(dir, pages, c.pages), 5, 77, c.arcId, false, "h", 81, 2};
        // "OK" is the hint for success and "Error: " the prefix of a failure hint, as the failure
        // test shows.
        TPageUploader up(remote, "OK", "Error: ");
        int archiveFailures = 0;
        up.OnArchiveFailed = [&] { ++archiveFailures; };
        const TPageUploadResult r = up.Run(job);
        ASSERT_EQ(remote.Uploads.size(), static_cast<size_t>(c.pages));
        for (size_t i = 0; i < remote.Uploads.size(); ++i) {
            const auto& u = remote.Uploads[i];
            // Existed says the JPEG was on disk when the fake received it; together with the
            // fs::exists check below it proves each file is made before and removed after its
            // upload.
            EXPECT_TRUE(u.Existed);
            EXPECT_GT(u.Size, 0);
            EXPECT_EQ(u.Owner, 5);
            EXPECT_EQ(u.Folder, 77);
            EXPECT_FALSE(fs::exists(u.Path)) << "the JPEG stays behind: " << u.Path;
            EXPECT_EQ(fs::path(u.Path).parent_path(), fs::path(dir.path()));
            if (!c.names.empty()) {
                EXPECT_EQ(fs::path(u.Path).filename().string(), c.names[i]);
            }
        }
        if (c.pages == 40) {
            EXPECT_EQ(fs::path(remote.Uploads.front().Path).filename(), "Scan_001.jpg");
            EXPECT_EQ(fs::path(remote.Uploads.back().Path).filename(), "Scan_040.jpg");
        }
        // One archive call per page with a record, none without.
        EXPECT_EQ(remote.Gets.size(), c.arcId > 0 ? static_cast<size_t>(c.pages) : 0u);
        EXPECT_EQ(archiveFailures, 0);
        ASSERT_EQ(r.Keys.size(), static_cast<size_t>(c.pages));
        // The fake hands out keys counting up from 100, so the first successful page always gets
        // 100.
        EXPECT_EQ(r.Keys.front(), 100);
        EXPECT_EQ(r.Hint, "OK");
        // The page bitmaps are the window's; the upload leaves them alone.
        EXPECT_TRUE(fs::exists(job.Pages.front()));
    }
}

TEST(CaptureUpload, FailuresAreReportedAndTheLoopGoesOn) {
    test::TempDir dir;
    TCapturePages pages(dir.path());
    test::CaptureRemoteFake remote;
    // Codes are the fake's per-page replies. The middle 13 leaves that page without a key while
    // pages one and three get 100 and 101. ArchiveReply is not a success reply, so both archive
    // calls fail and the callback fires twice.
    remote.Codes = {3, 13, 3};
    remote.ArchiveReply = "E:no such record";
    TPageUploadJob job{"doc", MakePages(dir, pages, 3), 5, 77, 4, false, "h", 81, 2};
    TPageUploader up(remote, "OK", "Error: ");
    int archiveFailures = 0;
    up.OnArchiveFailed = [&] { ++archiveFailures; };
    TPageUploadResult r = up.Run(job);
    EXPECT_EQ(remote.Uploads.size(), 3u);
    // The refused page has no key: no archive call, no entry in the key list.
    EXPECT_EQ(remote.Gets.size(), 2u);
    EXPECT_EQ(archiveFailures, 2);
    EXPECT_EQ(r.Keys, (std::vector<int64_t>{100, 101}));
    // The hint stays "OK" because the last page succeeded, even though the middle one was refused.
    EXPECT_EQ(r.Hint, "OK");

    // The last page decides the hint.
    remote = {};
    // The last page's 16 turns the hint into the failure prefix plus the fake's text; the first
    // two pages still produce their two keys.
    remote.Codes = {3, 3, 16};
    r = up.Run(job);
    EXPECT_EQ(r.Hint, "Error: server says no");
    EXPECT_EQ(r.Keys.size(), 2u);

    // A page file that cannot be read ends the run with its error; nothing half-made is sent.
    remote = {};
    // Removing the second page file makes Run stop after the first upload, and the hint names both
    // the error prefix and the missing path.
    fs::remove(job.Pages[1]);
    r = up.Run(job);
    EXPECT_EQ(remote.Uploads.size(), 1u);
    EXPECT_NE(r.Hint.find("Error: "), std::string::npos);
    EXPECT_NE(r.Hint.find(job.Pages[1]), std::string::npos);
}

TEST(CaptureUpload, ArchiveLinkCarriesTheEncipheredRecord) {
    // Arguments are the SSL flag, host, port, file key, archive id and user id; the sn value is
    // the tag-text record enciphered with kind 3, checked by deciphering it back.
    const std::string url = ArchiveLinkUrl(true, "srv", 8443, 12345678901, 42, 7);
    const std::string head = "https://srv:8443/arc/input2?opr=addfilekey&sn=";
    ASSERT_EQ(url.rfind(head, 0), 0u) << url;
    EXPECT_EQ(DecryptText(url.substr(head.size()), 3), "[filekey]12345678901[/filekey][arcid]42[/arcid][uid]7[/uid]");
    // With the SSL flag off the scheme is http and the port still follows the host.
    EXPECT_EQ(ArchiveLinkUrl(false, "h", 1, 1, 1, 1).rfind("http://h:1/", 0), 0u);
}

TEST(CaptureUpload, ProgressRoundsHalvesToEven) {
    // A zero total counts as complete. 1 of 200 is 0.5% and rounds down to 0, while 3 of 200 is
    // 1.5% and rounds up to 2, so halves go to the even neighbour.
    EXPECT_EQ(ProgressPercent(0, 0), 100);
    EXPECT_EQ(ProgressPercent(200, 1), 0);  // 0.5
    EXPECT_EQ(ProgressPercent(200, 3), 2);  // 1.5
    EXPECT_EQ(ProgressPercent(200, 200), 100);
}

// Starts a server process per test and points the global client config at it inside a sandboxed
// set of XDG folders.
class CaptureServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        // The global store is rebuilt from the sandboxed file before the server address is set, so
        // no earlier test's settings leak in.
        RecreateClientConfig();
        TClientConfigX& c = ClientConfig();
        c.SetServerHost(server.Host());
        c.SetServerPort(server.Port());
        c.SetIsSSL(false);
        c.SetSysLanguage(HSL_ENG);
    }
    // Rebuilding again drops this test's server address from the global store for the tests that
    // follow.
    void TearDown() override { RecreateClientConfig(); }
    test::XdgSandbox xdg;
    test::ZtServerProcess server{true};
};

TEST_F(CaptureServer, PagesReachTheServerAndTheArchive) {
    TRobotTcpClient login;
    login.SetHost(server.Host());
    login.SetPort(server.Port());
    int32_t userId2 = 0;
    std::string userName, userId;
    // Login returns 'V' on success and fills the numeric user id and the enciphered session id
    // used below.
    ASSERT_EQ(login.Login("demo", "demo", userId2, userName, userId, "", "127.0.0.1", ""), 'V') << login.GetLastError();
    // The session identity goes into both the global config and the login client, so later calls
    // can act as this user.
    ClientConfig().SetEncryptUserID(userId);
    ClientConfig().SetUserId(userId2);
    login.SetUserEncryptId(userId);
    const int64_t folder = login.GetUserSpecificFolderID(userId2);

    test::TempDir dir;
    TCapturePages pages(dir.path());
    TServerUploadRemote remote;
    TPageUploadJob job{"Scan.JPG",
                       MakePages(dir, pages, 2),
                       userId2,
                       static_cast<int32_t>(folder),
                       3,
                       false,
                       server.Host(),
                       server.Port(),
                       userId2};
    TPageUploader up(remote, "OK", "Error: ");
    int archiveFailures = 0;
    up.OnArchiveFailed = [&] { ++archiveFailures; };
    const TPageUploadResult r = up.Run(job);
    EXPECT_EQ(r.Hint, "OK");
    ASSERT_EQ(r.Keys.size(), 2u);
    EXPECT_EQ(archiveFailures, 0);
    std::string name;
    // The second key's stored file name carries the page suffix, proving the server received the
    // renamed JPEG.
    login.GetFileName(name, r.Keys[1]);
    EXPECT_NE(name.find("Scan_2.jpg"), std::string::npos) << name;

    // A record the server refuses (a key nobody owns) reports the failure.
    EXPECT_NE(remote.HttpGet(ArchiveLinkUrl(false, server.Host(), server.Port(), 999999, 3, userId2)), "ok");

    TImage24 mark;
    // The watermark picture is fetched from the spawned server's base URL.
    EXPECT_TRUE(LoadWatermark(server.Url(), mark));
    EXPECT_FALSE(mark.Empty());
}

TEST(CaptureWatermark, MissingPictureFailsQuickly) {
    TImage24 mark;
    // Nothing listens on port 1 of the loopback address, so the load fails and leaves the image
    // empty.
    EXPECT_FALSE(LoadWatermark("http://127.0.0.1:1", mark));
    EXPECT_TRUE(mark.Empty());
}

}  // namespace
}  // namespace zt
