/*
 * Tests the clipboard file upload. They check the parsing of file lists in two clipboard formats,
 * a URI list and a GNOME copied-files list. They then check the uploader's log lines, summary text
 * and callbacks. A fake remote records every upload and answers with scripted codes. Upload(src)
 * takes its files from a source once, while UploadFiles takes a list directly, and later runs add
 * to the same log.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "capture/clipboard_upload.h"
#include "fakes.h"
#include "temp_env.h"

namespace zt {
namespace {

TEST(ClipboardFiles, FileListsOfBothFormatsParse) {
    // Comment lines and non-file schemes are skipped, %20 becomes a space, a localhost host counts
    // as local, and multibyte escapes decode to their UTF-8 bytes.
    EXPECT_EQ(
        ParseUriList("# comment\r\nfile:///tmp/a%20b.txt\r\nhttp://x/y\r\nfile://localhost/tmp/%E6%96%87.doc\r\n"),
        (std::vector<std::string>{"/tmp/a b.txt", "/tmp/文.doc"}));
    // The first line is the action ("copy") and is dropped, and %25 decodes to a literal percent
    // sign.
    EXPECT_EQ(ParseGnomeCopiedFiles("copy\nfile:///home/u/one.pdf\nfile:///home/u/two%25.pdf"),
              (std::vector<std::string>{"/home/u/one.pdf", "/home/u/two%.pdf"}));
    // Remote hosts, text, broken escapes and embedded NULs give no files.
    EXPECT_TRUE(ParseUriList("file://otherhost/x\nhello\n").empty());
    EXPECT_TRUE(ParseUriList("file:///a%00b").empty());
    // Malformed escapes stay as literal text and keep the path; only the %00 above rejects one.
    EXPECT_EQ(ParseUriList("file:///a%zz%4"), (std::vector<std::string>{"/a%zz%4"}));
    // A lone line is read as the action line, so it yields no files.
    EXPECT_TRUE(ParseGnomeCopiedFiles("file:///only-the-action-line").empty());
}

// TakeFiles empties Files through std::exchange, so a second take returns nothing, and Takes
// counts the calls.
class ListSource : public TClipboardFileSource {
public:
    std::vector<std::string> Files;
    int Takes = 0;
    std::vector<std::string> TakeFiles() override {
        ++Takes;
        return std::exchange(Files, {});
    }
};

TEST(ClipboardFiles, ThreeFilesWithTheSecondUnreadable) {
    test::TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("missing.txt"), c = dir.file("c.pdf");
    std::ofstream(a) << "hello";
    std::ofstream(c) << std::string(3000, 'x');
    test::CaptureRemoteFake remote;
    struct Lang {
        THS_Language lang;
        std::string count;
    };
    // Both languages upload the same three files; only the summary text differs.
    for (const Lang& l : {Lang{HSL_ENG, "There are 3 files, has completed 3, Upload Failed number: 1"},
                          Lang{HSL_CN, "共有文件3个，已经完成3个, 上传失败个数：1"}}) {
        // Resetting clears the recorded uploads, so each language starts from an empty record.
        remote = {};
        TClipboardUploader up(remote, l.lang);
        up.DestOwnerId = 2;
        up.DestFolderId = -5;  // sign-extended from the command's 32-bit value
        std::vector<std::string> counts, currents;
        up.OnCount = [&](const std::string& t) { counts.push_back(t); };
        up.OnCurrent = [&](const std::string& t) { currents.push_back(t); };
        ListSource src;
        src.Files = {a, b, c};
        up.Upload(src);
        const auto& t = up.Texts();
        // The missing file's line joins the upload-error and zero-size texts after "  --  ", while
        // readable files log just their path.
        EXPECT_EQ(up.Log(), (std::vector<std::string>{a, b + "  --  " + t.UploadErr + t.SizeIsZero, c}));
        EXPECT_EQ(up.CountText(), l.count);
        EXPECT_EQ(counts.front(), t.Count(3, 1));
        ASSERT_EQ(currents.size(), 3u);
        // c holds 3000 bytes, which the current-file text shows as "(3 K)".
        EXPECT_EQ(currents[2], t.CurrentFile + c + "(3 K)");
        // The unreadable file is never sent.
        ASSERT_EQ(remote.Uploads.size(), 2u);
        // Index 1 is c because b was skipped, and it keeps the folder -5 set above.
        EXPECT_EQ(remote.Uploads[1].Path, c);
        EXPECT_EQ(remote.Uploads[1].Folder, -5);
        EXPECT_EQ(remote.Uploads[1].Size, 3000);
    }
}

TEST(ClipboardFiles, ServerAnswersDecideLinesAndCounts) {
    test::TempDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    std::ofstream(a) << "1";
    std::ofstream(b) << "2";
    test::CaptureRemoteFake remote;
    TClipboardUploader up(remote, HSL_ENG);
    // 13 counts as failed; 29 (waiting for approval) is shown with the server's text but not counted.
    remote.Codes = {13, 3, 29};
    up.UploadFiles({a, b, a});
    const std::string err = "  --  Upload failed error: server says no";
    // Codes are used in upload order: a gets 13, b gets 3 and the second a gets 29. Both 13 and 29
    // append the server's LastError text, but only 13 is counted as a failure.
    EXPECT_EQ(up.Log(), (std::vector<std::string>{a + err, b, a + err}));
    EXPECT_EQ(up.CountText(), "There are 3 files, has completed 3, Upload Failed number: 1");
    // A second run appends to the same log; a clean run has no failure count.
    remote = {};
    up.UploadFiles({b});
    // Three lines from the first run plus one.
    EXPECT_EQ(up.Log().size(), 4u);
    EXPECT_EQ(up.CountText(), "There are 1 files, has completed 1");
}

TEST(ClipboardFiles, NoFilesGivesTheNotice) {
    test::CaptureRemoteFake remote;
    TClipboardUploader up(remote, HSL_ENG);
    std::vector<std::string> notices;
    up.OnNotice = [&](const std::string& cap, const std::string& text) { notices.push_back(cap + "|" + text); };
    ListSource src;
    up.Upload(src);
    // With no files, the source is asked exactly once.
    EXPECT_EQ(src.Takes, 1);
    ASSERT_EQ(notices.size(), 1u);
    // rfind at position 0 returning 0 means the notice starts with this caption and text.
    EXPECT_EQ(notices[0].rfind("Hint|Copy files in the file manager", 0), 0u);
    EXPECT_TRUE(remote.Uploads.empty());
    EXPECT_TRUE(up.Log().empty());
}

}  // namespace
}  // namespace zt
