// Mail reading, and the read-only view copy (code 14) against ztserver with a default program
// registered in the test's own desktop folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/tidyfile.h"
#include "desktop_handlers.h"
#include "mail_fixture.h"
#include "preview/desktop_open.h"
#include "preview/mail_message.h"
#include "preview/preview_session.h"
#include "protocol/robot_client.h"
#include "xdg_sandbox.h"
#include "ztserver_process.h"

namespace zt {
namespace {

// DetectMailCharset returns the charset in upper case whether it comes quoted or unquoted from a
// header, with the key in any case, or from an HTML meta tag. It returns an empty string when
// there is none.
TEST(MailMessage, CharsetDetection) {
    struct {
        const char* head;
        const char* charset;
    } cases[] = {
        {"Content-Type: text/html; charset=\"gb2312\"\r\n", "GB2312"},
        {"Content-Type: text/plain; Charset=utf-8\r\n", "UTF-8"},
        {"<meta content=\"text/html; charset=big5\">", "BIG5"},
        {"no character set here", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectMailCharset(c.head), c.charset) << c.head;
    // Only the first 4096 bytes count.
    EXPECT_EQ(DetectMailCharset(std::string(5000, 'x') + "charset=gbk\r\n"), "");
}

TEST(MailMessage, Gb2312MailWithCopyListPartsAndAttachments) {
    TMailMessage m;
    std::string error;
    ASSERT_TRUE(ParseMailBytes(test::Gb2312Mail(), m, error)) << error;
    EXPECT_EQ(m.Charset, "GB2312");
    EXPECT_NE(m.From.find("张三"), std::string::npos) << m.From;
    EXPECT_NE(m.To.find("李四"), std::string::npos) << m.To;
    EXPECT_EQ(m.Cc, "wang@example.com, zhao@example.com");
    EXPECT_EQ(m.Subject, "季度报告");
    EXPECT_EQ(m.Date.size(), 19u);
    // Only the text from the 14th character on is pinned, so the hour of the 19-character date is
    // not checked.
    EXPECT_EQ(m.Date.substr(13), ":20:30") << m.Date;
    EXPECT_NE(m.BodyHtml.find("你好，请查收附件。"), std::string::npos);
    // Inline parts are found by their cid: reference. A remote address with no matching part gives
    // null.
    const TMailPart* logo = m.FindResource("cid:logo@zt");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->Data, test::TinyPng());
    EXPECT_EQ(m.FindResource("http://example.com/track.png"), nullptr);
    ASSERT_EQ(m.Attachments.size(), 2u);
    EXPECT_EQ(m.Attachments[0].FileName, "a.txt");
    EXPECT_EQ(m.Attachments[0].Data, "first attachment\n");
    // The name lookup returns a list, and exactly one of the two attachments answers to "B.BIN".
    EXPECT_EQ(m.AttachmentsNamed("B.BIN").size(), 1u);

    // The same message object is parsed again without a copy list. An empty Cc here shows the
    // parse replaces the earlier fields instead of keeping them.
    ASSERT_TRUE(ParseMailBytes(test::Gb2312Mail(false), m, error));
    EXPECT_EQ(m.Cc, "");
    // Empty input must either be refused or leave no HTML body.
    EXPECT_FALSE(ParseMailBytes("", m, error) && !m.BodyHtml.empty());
}

TEST(MailMessage, SavedPageFindsPartsByContentLocation) {
    std::string mht =
        "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Location: http://site/page.html\r\n\r\n"
        "<img src=\"img/a.png\">\r\n--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Location: http://site/img/a.png\r\n\r\n" +
        test::Base64(test::TinyPng()) + "\r\n--B--\r\n";
    TMailMessage m;
    std::string error;
    ASSERT_TRUE(ParseMailBytes(mht, m, error));
    EXPECT_NE(m.BodyHtml.find("img/a.png"), std::string::npos);
    ASSERT_NE(m.FindResource("http://site/img/a.png"), nullptr);
    ASSERT_NE(m.FindResource("img/a.png"), nullptr);
    // The parts of a multipart/related page are resources, not attachments.
    EXPECT_TRUE(m.Attachments.empty());
}

// Creates any missing parent folders and writes the bytes without newline translation. The
// temporary stream is closed and flushed at the end of its statement, before chmod sets the mode.
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

TEST(ViewCopy, ReadOnlyCopyOpenedByTheDefaultProgramEarlierCopyDeleted) {
    test::ZtServerProcess server(true);
    ASSERT_TRUE(server.Start()) << server.Error();
    test::ZtClientSandbox sandbox(server);
    ASSERT_TRUE(sandbox.SignIn("demo", "demo"));
    // The test viewer is the default program for plain text (desktop_handlers.h).
    const std::string log = test::DesktopHandlers::Get().ViewerLog;
    // Removing the viewer log keeps entries from an earlier run from satisfying the search further
    // down.
    std::filesystem::remove(log);

    // Two documents of the demo user: the second command deletes the first copy.
    auto upload = [&](const std::string& name, const std::string& content) {
        std::string local = sandbox.Home().home() + "/" + name;
        WriteText(local, content);
        std::string xml;
        // The Projects folder id is read from the owner folder XML: rfind looks back from the path
        // for the nearest Id=" and stoll reads its digits. For `Id="17"><Path>Projects</Path>`,
        // this gives 17.
        MakeRobotClientFromConfig()->GetOwnerFolders(2, xml);
        auto at = xml.find("><Path>Projects</Path>");
        int64_t folder = std::stoll(xml.substr(xml.rfind("Id=\"", at) + 4));
        int64_t key = 0;
        // The upload fills key through its reference, and the lambda returns that key for the view
        // commands.
        EXPECT_EQ(MakeRobotClientFromConfig()->UploadFile(2, "", key, MakeLocalTidyFile(local), folder), 3);
        return key;
    };
    int64_t first = upload("first.txt", "first copy\n");
    int64_t second = upload("second.txt", "second copy\n");
    // The length 6 is given explicitly because the leading zero byte would end a C string. The
    // extension has no registered program.
    int64_t binary = upload("blob.zzq", std::string("\x00\x01\x02\x03\xff\xfe", 6));
    std::string temp = GetTempFolder();
    // The copy is fetched through the preview server taken from the config. Each local path goes
    // to the callback, which opens it with the desktop's default program.
    TViewCopy copy(TPreviewServer::FromConfig(), temp,
                   [](const std::string& p, std::string& r) { return OpenWithDefaultHandler(p, r); });
    std::string msg;
    auto cmd = [](int64_t key, const std::string& name) {
        return "[filekey]" + std::to_string(key) + "[/filekey][filename]" + name + "[/filename]";
    };
    ASSERT_TRUE(copy.Open(cmd(first, "first.txt"), msg)) << msg;
    ASSERT_TRUE(copy.Open(cmd(second, "second.txt"), msg)) << msg;
    // The copy is named stem + "_dx" + extension in the temp folder, whose path already ends with
    // a separator.
    EXPECT_EQ(copy.LocalPath(), temp + "second_dx.txt");
    struct stat st {};
    ASSERT_EQ(::stat(copy.LocalPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // Opening the second document removed the copy of the first.
    EXPECT_NE(::stat((temp + "first_dx.txt").c_str(), &st), 0);
    int copies = 0;
    // Exactly one "_dx." file may remain in the temp folder, so any leftover copy there would fail
    // this count.
    for (auto& e : std::filesystem::directory_iterator(temp))
        copies += e.path().filename().string().find("_dx.") != std::string::npos;
    EXPECT_EQ(copies, 1);
    // Each copy went to a viewer process of its own: they may write in either order.
    std::string opened;
    // Polls the log in 100 ms steps for up to 200 rounds, about 20 seconds, until both paths
    // appear.
    for (int i = 0; i < 200 && (opened.find(temp + "first_dx.txt") == std::string::npos ||
                                opened.find(temp + "second_dx.txt") == std::string::npos);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        opened = test::ReadWholeFile(log);
    }
    EXPECT_NE(opened.find(temp + "first_dx.txt"), std::string::npos) << opened;
    EXPECT_NE(opened.find(temp + "second_dx.txt"), std::string::npos) << opened;

    // A type without a program, a missing key and a refused download.
    EXPECT_FALSE(copy.Open(cmd(binary, "blob.zzq"), msg));
    EXPECT_EQ(msg, "Failed to open the file");
    // A key of 0 with no file name is refused with the parameter message.
    EXPECT_FALSE(copy.Open("[filekey]0[/filekey]", msg));
    EXPECT_EQ(msg, "File parameter error!");
    // A key the server does not know fails with some reason; its wording is not checked.
    EXPECT_FALSE(copy.Open(cmd(987654321, "gone.txt"), msg));
    EXPECT_FALSE(msg.empty());
}

}  // namespace
}  // namespace zt
