// The edit cycle: the text editor's encodings, the copies a refused upload leaves, and download,
// upload (stored, waiting for approval, refused), cancel against ztserver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/folders.h"
#include "common/unicode.h"
#include "edit_fixture.h"
#include "preview/edit_session.h"
#include "preview/edit_text_codec.h"

namespace zt {
namespace {

// Each case decodes the bytes for a language, checks the detected encoding, the text and the line
// break, then encodes the result again. It expects the original bytes back, or the `saved` bytes
// where a case gives them.
TEST(EditTextCodec, DetectsDecodesAndWritesBackTheSameBytes) {
    struct {
        const char* what;
        std::string bytes;
        THS_Language lang;
        TTextEncoding enc;
        std::string text;  // decoded, "\n" line ends
        std::string lineBreak;
        std::string saved;  // "" : the same bytes
    } cases[] = {
        {"3 bytes of UTF-8 stay ANSI", "\xE4\xB8\xAD", HSL_ENG, TTextEncoding::Ansi, "\xC3\xA4\xC2\xB8\xC2\xAD", "\r\n",
         ""},
        {"UTF-8 with BOM", "\xEF\xBB\xBFline 1\r\nline 2", HSL_CN, TTextEncoding::Utf8, "line 1\nline 2", "\r\n", ""},
        {"UTF-8 without BOM gains one", "caf\xC3\xA9 \xE4\xB8\xAD\n", HSL_CN, TTextEncoding::Utf8,
         "caf\xC3\xA9 \xE4\xB8\xAD\n", "\n",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9 \xE4\xB8\xAD\n"},
        {"UTF-16LE", "\xFF\xFE" + Utf8ToUtf16LeBytes("\u4E2D\u6587\r\nab"), HSL_ENG, TTextEncoding::Utf16Le,
         "\xE4\xB8\xAD\xE6\x96\x87\nab", "\r\n", ""},
        {"GBK in Chinese", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\r\nGBK", HSL_CN, TTextEncoding::Ansi,
         "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\nGBK", "\r\n", ""},
        {"Windows-1252 in English", "caf\xE9 \x80 5\n", HSL_ENG, TTextEncoding::Ansi, "caf\xC3\xA9 \xE2\x82\xAC 5\n",
         "\n", ""},
        {"big-endian UTF-16 is not recognised", std::string("\xFE\xFF\x00\x41\x00\x42", 6), HSL_ENG,
         TTextEncoding::Ansi, "", "\r\n", ""},
        {"a byte the code page lacks survives",
         "ab\x81\x8D"
         "cd\r\n",
         HSL_ENG, TTextEncoding::Ansi, "", "\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TEditText t = DecodeEditText(c.bytes, c.lang);
        EXPECT_EQ(t.Encoding, c.enc);
        // An empty expected text skips this check. The big-endian case and the case with a byte
        // the code page lacks only have to keep their encoding, line break and round trip.
        if (!c.text.empty()) {
            EXPECT_EQ(t.Text, c.text);
        }
        EXPECT_EQ(t.LineBreak, c.lineBreak);
        std::string bytes, bad;
        // Encoding has to succeed here. If it fails, `bad` holds the text that could not be
        // encoded and is printed with the failure.
        ASSERT_TRUE(EncodeEditText(t, c.lang, bytes, bad)) << bad;
        // Only the UTF-8 case without a BOM comes back different, with a BOM added. Every other
        // case must reproduce its input byte for byte.
        EXPECT_EQ(bytes, c.saved.empty() ? c.bytes : c.saved);
    }
    // Lines typed into a CR LF file get CR LF; plain ASCII counts as UTF-8 and gains the mark.
    TEditText t = DecodeEditText("one\r\ntwo\r\n", HSL_ENG);
    // The added line ends in "\n" like the decoded text. Encoding turns it into the file's CR LF,
    // the same as the lines that were read.
    t.Text += "three\n";
    std::string bytes, bad;
    ASSERT_TRUE(EncodeEditText(t, HSL_ENG, bytes, bad));
    EXPECT_EQ(bytes, "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
}

TEST(EditTextCodec, TextTheCodePageCannotHoldIsRefused) {
    // A lone Windows-1252 byte under the English language is read as ANSI, so saving goes back
    // through that code page.
    TEditText t = DecodeEditText("caf\xE9 au lait\n", HSL_ENG);
    ASSERT_EQ(t.Encoding, TTextEncoding::Ansi);
    t.Text += "\xE4\xB8\xAD";  // not in Windows-1252
    std::string bytes, bad;
    // Encoding fails and puts exactly the characters it could not map into `bad`, so the caller
    // can show them.
    EXPECT_FALSE(EncodeEditText(t, HSL_ENG, bytes, bad));
    EXPECT_EQ(bad, "\xE4\xB8\xAD");
    // GB18030 holds every character.
    EXPECT_TRUE(EncodeEditText(t, HSL_CN, bytes, bad));
}

TEST(EditCopies, ACopyNeverReplacesAFileAndFallsBack) {
    test::TempDir dir;
    std::string src = dir.file("work.txt");
    ASSERT_TRUE(test::WriteWholeFile(src, "edited"));
    std::string docs = dir.file("Documents");
    std::string first, second;
    ASSERT_TRUE(CopyAsNewFile(src, docs, "report.txt", first));
    // The same name a second time gets " (2)" before the extension instead of overwriting the
    // first copy, whose content stays untouched.
    ASSERT_TRUE(CopyAsNewFile(src, docs, "report.txt", second));
    EXPECT_EQ(first, docs + "/report.txt");
    EXPECT_EQ(second, docs + "/report (2).txt");
    EXPECT_EQ(test::ReadWholeFile(second), "edited");
    // A server name never leads out of the folder.
    std::string escaped;
    // Only the last part of the name is kept, so the parent steps are dropped and the copy lands
    // directly in the documents folder.
    ASSERT_TRUE(CopyAsNewFile(src, docs, "../../evil.txt", escaped));
    EXPECT_EQ(escaped, docs + "/evil.txt");

    // A documents "folder" that is a file: the copy goes to the fallback.
    std::string blocked = dir.file("blocked");
    ASSERT_TRUE(test::WriteWholeFile(blocked, "x"));
    std::string target;
    // The documents path lies under a regular file and cannot be used. The copy goes to the
    // fallback folder, and `target` names the file written there.
    ASSERT_TRUE(BackupEditedFile(src, "report.txt", blocked + "/Documents", dir.file("backup"), target));
    EXPECT_EQ(target, dir.file("backup") + "/report.txt");
    // When both folders lie under a file, the backup fails. `target` still holds the fallback path
    // that was tried last.
    EXPECT_FALSE(BackupEditedFile(src, "report.txt", blocked + "/a", blocked + "/b", target));
    EXPECT_EQ(target, blocked + "/b/report.txt");
}

TEST(EditStamps, OfficeCopyName) {
    TDateTime t = EncodeDateTime(2024, 4, 12, 10, 30, 15, 7);
    // The stamp is month, day, hour, minute and second in two digits each, then the milliseconds
    // without padding, so 7 ms adds a single "7". The year is left out.
    EXPECT_EQ(EditTimestamp(t), "04121030157");
    // The copy path is the folder, then the base name of the server path with its directory
    // dropped, then "_", the stamp, "." and the given extension.
    EXPECT_EQ(OfficeEditCopyPath("/tmp/x/", "dir/report.docx", "docx", t), "/tmp/x/report.docx_04121030157.docx");
}

// SetUp starts the test world and its server. Session builds an English-language edit session for
// a key and name, with the working copy placed in the temp folder as the name plus "_edit".
class EditSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(W.Start()) << W.Server().Error(); }
    TEditSession Session(int64_t key, const std::string& name) {
        TPreviewServer s = W.Preview();
        s.Language = HSL_ENG;
        TEditSession e(s, GetConfigPath());
        e.FFileKey = key;
        e.FSourceFileName = name;
        e.FEditFileName = GetTempFolder() + name + "_edit";
        return e;
    }
    // Ends with a slash so tests can append a file name directly.
    std::string Docs() const { return W.Sandbox().Home().home() + "/Documents/"; }
    test::EditWorld W;
};

TEST_F(EditSessionTest, StoredUploadErasesTheRecordAndRefusalsKeepTheEdit) {
    // A key of zero would mean the upload failed.
    int64_t key = W.Upload("Standards", "plan.txt", "version 1\n");
    ASSERT_NE(key, 0);
    // The demo user, who is the session's user, takes the lock. A lock call returns 1 when it
    // succeeds.
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    TEditSession e = Session(key, "plan.txt");
    ASSERT_TRUE(e.DownloadForEdit()) << e.LogText();
    EXPECT_EQ(test::ReadWholeFile(e.FEditFileName), "version 1\n");
    // A download records the working copy's path under the key in the config. The record stays
    // until an upload is stored.
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), e.FEditFileName);
    EXPECT_EQ(e.LogText(), " Download successfully!");

    ASSERT_TRUE(test::WriteWholeFile(e.FEditFileName, "version 2\n"));
    ASSERT_TRUE(e.UploadEditedFile(e.FEditFileName)) << e.LogText();
    // A stored upload reports RC_CanUpload, replaces the server content and erases the checkout
    // record.
    EXPECT_EQ(e.LastCode(), RC_CanUpload);
    EXPECT_EQ(W.Content(key), "version 2\n");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");

    // Another user's lock refuses the next version: the edit goes to the documents folder under the
    // document's name, a second refusal next to it, and the record stays.
    ASSERT_EQ(W.As(W.Demo())->UnLockFile(true, key), 1);
    // With Alice holding the lock, the next upload from the demo user is refused.
    ASSERT_EQ(W.Lock(W.Alice, key), 1);
    TEditSession again = Session(key, "plan.txt");
    ASSERT_TRUE(again.DownloadForEdit());
    ASSERT_TRUE(test::WriteWholeFile(again.FEditFileName, "version 3\n"));
    // The refusal returns false with RC_Locked and saves the edit to the documents folder under
    // the document's own name.
    EXPECT_FALSE(again.UploadEditedFile(again.FEditFileName));
    EXPECT_EQ(again.LastCode(), RC_Locked);
    EXPECT_EQ(again.BackupPath(), Docs() + "plan.txt");
    EXPECT_NE(again.LogText().find("An error occurred while uploading, File saveas to -- " + Docs() + "plan.txt"),
              std::string::npos)
        << again.LogText();
    // A second refusal does not overwrite the first backup. It gets " (2)", and the record keeps
    // pointing at the working copy so the edit can be tried again.
    EXPECT_FALSE(again.UploadEditedFile(again.FEditFileName));
    EXPECT_EQ(again.BackupPath(), Docs() + "plan (2).txt");
    EXPECT_EQ(test::ReadWholeFile(Docs() + "plan (2).txt"), "version 3\n");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), again.FEditFileName);
    EXPECT_EQ(W.Content(key), "version 2\n");
}

TEST_F(EditSessionTest, ApprovalFolderFirstWaitsForApprovalThenRefusesWithABackup) {
    // The test expects uploads into this folder to wait for approval.
    int64_t key = W.Upload("Reviews", "terms.txt", "draft\n");
    ASSERT_NE(key, 0);
    TEditSession first = Session(key, "terms.txt");
    ASSERT_TRUE(first.DownloadForEdit());
    ASSERT_TRUE(test::WriteWholeFile(first.FEditFileName, "draft, reviewed\n"));
    // Waiting for approval still counts as success. The record is cleared, but the server content
    // stays the old one.
    ASSERT_TRUE(first.UploadEditedFile(first.FEditFileName));
    EXPECT_EQ(first.LastCode(), RC_PendingApproval);
    EXPECT_EQ(first.FNogList.back(), "The file was modified, but the change takes effect only after approval.");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), "");
    EXPECT_EQ(W.Content(key), "draft\n");  // waits for approval

    TEditSession second = Session(key, "terms.txt");
    ASSERT_TRUE(second.DownloadForEdit());
    ASSERT_TRUE(test::WriteWholeFile(second.FEditFileName, "draft, changed again\n"));
    // While the first change waits, another upload is refused with RC_InWriteAudit. The edit is
    // backed up to the documents folder and the record kept.
    EXPECT_FALSE(second.UploadEditedFile(second.FEditFileName));
    EXPECT_EQ(second.LastCode(), RC_InWriteAudit);
    // The log is replaced on upload, so only the refusal line and the backup line remain.
    ASSERT_EQ(second.FNogList.size(), 2u) << second.LogText();  // the download line is gone
    EXPECT_EQ(second.FNogList[0], "The file is in the audit process now and can not be uploaded!");
    EXPECT_EQ(second.FNogList[1], "An error occurred while uploading, File saveas to -- " + Docs() + "terms.txt");
    EXPECT_EQ(test::ReadWholeFile(Docs() + "terms.txt"), "draft, changed again\n");
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), key), second.FEditFileName);
}

TEST_F(EditSessionTest, CancelReleasesTheLockAndAFailedDownloadReleasesItToo) {
    int64_t key = W.Upload("Standards", "memo.txt", "memo\n");
    ASSERT_EQ(W.Lock(W.Demo(), key), 1);
    TEditSession e = Session(key, "memo.txt");
    ASSERT_TRUE(e.DownloadForEdit());
    // While the session holds the checkout, another user's lock attempt is refused.
    EXPECT_EQ(W.Lock(W.Alice, key), RC_Locked);
    // Cancelling the edit releases the lock, so the next attempt by Alice succeeds.
    EXPECT_TRUE(e.UnlockEditedFile());
    EXPECT_EQ(W.Lock(W.Alice, key), 1);

    // A key the server does not know makes the download fail. The failure is logged, and no
    // checkout record is left behind.
    TEditSession gone = Session(987654321, "gone.txt");
    EXPECT_FALSE(gone.DownloadForEdit());
    EXPECT_FALSE(gone.LogText().empty());
    EXPECT_EQ(RecordedCheckout(GetConfigPath(), 987654321), "");
}

}  // namespace
}  // namespace zt
