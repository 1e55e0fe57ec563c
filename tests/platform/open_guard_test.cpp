/*
 * Checks the guard that keeps runnable files from being opened. RunnableType classifies a name
 * together with the first bytes of its content and returns an extension, a MIME-like type, or an
 * empty string for a document. TXdgShellOpener and MayOpen apply that verdict to files on disk
 * before anything runs. The opener gets a recording command runner, so a refusal shows up as an
 * empty record plus a LastRefusal text from OpenRefusalText in the chosen language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/language.h"
#include "platform/desktop.h"
#include "platform/open_guard.h"
#include "temp_env.h"
#include "xdg_sandbox.h"

namespace zt::platform {
namespace {

// These are file heads given to RunnableType as content. The cases expect kElf and kPie to report
// application/x-executable and kMz application/x-ms-dos-executable, whatever the file name.
const std::string kElf(
    "\x7f"
    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
    20);
const std::string kPie(
    "\x7f"
    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
    20);
const std::string kMz("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16);

TEST(OpenGuard, RunnableTypesAreFoundByNameAndByContent) {
    struct Case {
        const char* name;
        std::string head;
        std::string type;  // "" = may be opened
    } cases[] = {
        // By extension, whatever the bytes, in any case.
        {"x.desktop", "hello", ".desktop"},
        {"run.SH", "", ".sh"},
        {"a.jar", "PK\x03\x04", ".jar"},
        {"a.jnlp", "", ".jnlp"},
        {"setup.exe", "", ".exe"},
        {"setup.MSI", "", ".msi"},
        {"a.bat", "", ".bat"},
        {"a.cmd", "", ".cmd"},
        {"a.ps1", "", ".ps1"},
        {"a.lnk", "", ".lnk"},
        {"tool.AppImage", "", ".appimage"},
        {"pkg.deb", "", ".deb"},
        {"inst.run", "", ".run"},
        {"s.py", "", ".py"},
        {"dir/sub/x.vbs", "", ".vbs"},
        // By content, whatever the name: the desktop sniffs too.
        {"report.txt", kElf, "application/x-executable"},
        {"report.pdf", kPie, "application/x-executable"},
        {"noext", kElf.substr(0, 4), "application/x-executable"},
        {"notes.txt", "#!/bin/sh\nrm -rf ~\n", "application/x-shellscript"},
        {"notes.txt", "[Desktop Entry]\nType=Application\nExec=x\n", "application/x-desktop"},
        {"a.doc", kMz, "application/x-ms-dos-executable"},
        {"a.txt", "<?xml version=\"1.0\"?><jnlp spec=\"1.0\">", "application/x-java-jnlp-file"},
        {"a.txt", "!<arch>\ndebian-binary   ", "application/vnd.debian.binary-package"},
        // Documents stay openable, also ones whose bytes are plain text or an archive.
        {"a.txt", "hello world\n", ""},
        {"a.csv", "a,b\n1,2\n", ""},
        {"a.pdf", "%PDF-1.4\n", ""},
        {"a.docx", "PK\x03\x04\x14\0\0\0\x08\0", ""},
        {"a.png", "\x89PNG\r\n\x1a\n", ""},
        {"archive.tar.gz", "\x1f\x8b\x08", ""},
        {"no-extension", "", ""},
        {"trailing.", "", ""},
    };
    // The name goes into the failure message so a failing row can be told apart. Results come
    // lower-cased ("run.SH" gives ".sh"), and "archive.tar.gz" and "trailing." both stay openable.
    for (const auto& c : cases) EXPECT_EQ(RunnableType(c.name, c.head), c.type) << c.name;
}

TEST(OpenGuard, OpenersRefuseRunnableFilesOnDiskAndNameTheType) {
    test::TempDir dir;
    test::WriteWholeFile(dir.file("photo.jpg"), kElf);
    test::WriteWholeFile(dir.file("x.desktop"), "[Desktop Entry]\n");
    test::WriteWholeFile(dir.file("plain.txt"), "text\n");
    std::vector<std::vector<std::string>> ran;
    // The runner records each argv and returns status 0 without launching anything, so ran.size()
    // shows whether Open got past the guard.
    TXdgShellOpener opener(
        [&](const std::vector<std::string>& argv) {
            ran.push_back(argv);
            return 0;
        },
        HSL_ENG);

    struct Case {
        std::string target;
        bool opens;
        std::string type;
    } cases[] = {
        {dir.file("photo.jpg"), false, "application/x-executable"},
        {"file://" + dir.file("photo.jpg"), false, "application/x-executable"},
        {dir.file("x.desktop"), false, ".desktop"},
        {dir.file("plain.txt"), true, ""},
        {dir.path(), true, ""},  // a folder opens in the file manager
        {"http://host/x.exe", true, ""},
    };
    for (const auto& c : cases) {
        ran.clear();
        EXPECT_EQ(opener.Open(c.target), c.opens) << c.target;
        EXPECT_EQ(ran.size(), c.opens ? 1u : 0u) << c.target;
        if (c.opens) {
            EXPECT_EQ(opener.LastRefusal(), "") << c.target;
        } else {
            EXPECT_EQ(opener.LastRefusal(), OpenRefusalText(c.type, HSL_ENG)) << c.target;
            // The English text carries the type in straight double quotes; the Chinese one below
            // uses curly quotes.
            EXPECT_NE(opener.LastRefusal().find("\"" + c.type + "\""), std::string::npos);
        }
    }

    std::string refusal;
    // MayOpen runs the same check without an opener and fills refusal with the text.
    EXPECT_FALSE(MayOpen(dir.file("x.desktop"), HSL_CN, refusal));
    EXPECT_EQ(refusal, OpenRefusalText(".desktop", HSL_CN));
    EXPECT_NE(refusal.find("“.desktop”"), std::string::npos);
    EXPECT_NE(OpenRefusalText(".x", HSL_CN), OpenRefusalText(".x", HSL_ENG));
}

}  // namespace
}  // namespace zt::platform
