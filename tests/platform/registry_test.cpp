#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/xdg.h"
#include "xdg_sandbox.h"

namespace zt::platform {
namespace {

TEST(Registry, ValuesPersistAndCompareWithoutCase) {
    test::XdgSandbox box;
    std::string file = Registry::DefaultFile();
    EXPECT_EQ(file, box.DataHome() + "/Zt/registry.reg");
    {
        Registry reg;
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "Software\\A", "Name", "va\"l\\ue\nx"));
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "Software\\A", "", "default"));
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "SOFTWARE\\a", "NAME", "second"));
    }
    Registry again;
    EXPECT_EQ(again.ReadString(RegRoot::CurrentUser, "software\\a", "name"), "second");
    EXPECT_EQ(again.ReadString(RegRoot::CurrentUser, "Software/A/", ""), "default");
    EXPECT_TRUE(again.KeyExists(RegRoot::CurrentUser, "Software"));
    EXPECT_FALSE(again.KeyExists(RegRoot::ClassesRoot, "Software"));
    EXPECT_EQ(again.ValueNames(RegRoot::CurrentUser, "Software\\A").size(), 2u);

    EXPECT_TRUE(again.DeleteValue(RegRoot::CurrentUser, "Software\\A", "Name"));
    EXPECT_FALSE(Registry().ReadString(RegRoot::CurrentUser, "Software\\A", "Name").has_value());
    EXPECT_TRUE(again.DeleteKey(RegRoot::CurrentUser, "Software"));
    EXPECT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, "Software\\A"));

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, TwoStoresDoNotLoseEachOthersChanges) {
    test::XdgSandbox box;
    Registry a, b;
    a.WriteString(RegRoot::CurrentUser, "K", "A", "1");
    b.WriteString(RegRoot::CurrentUser, "K", "B", "2");  // re-reads before writing
    Registry c;
    EXPECT_EQ(c.ReadString(RegRoot::CurrentUser, "K", "A"), "1");
    EXPECT_EQ(c.ReadString(RegRoot::CurrentUser, "K", "B"), "2");
}

TEST(Registry, MalformedFileReadsWhatItCan) {
    test::XdgSandbox box;
    MakeFolders(box.ConfigPath());
    test::WriteWholeFile(Registry::DefaultFile(),
                         "garbage\n\"x\"=\"y\"\n[HKEY_CURRENT_USER\\K]\n\"ok\"=\"1\"\n\"bad=\"2\n"
                         "@=\"unterminated\n[]\n\"lost\"=\"3\"\n");
    Registry reg;
    EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, "K", "ok"), "1");
    EXPECT_FALSE(reg.ReadString(RegRoot::CurrentUser, "K", "").has_value());
    EXPECT_FALSE(reg.ReadString(RegRoot::CurrentUser, "K", "lost").has_value());
}

TEST(Desktop, UrlProtocolWritesKeysEntryAndAsksXdgMime) {
    test::XdgSandbox box;
    Registry reg;
    std::vector<std::vector<std::string>> ran;
    CommandRunner recorder = [&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return 0;
    };
    const std::string exe = "/opt/zt client/ZtClient";
    EXPECT_TRUE(RegisterUrlProtocol(exe, reg, recorder));

    Registry r;
    const RegRoot cr = RegRoot::ClassesRoot;
    EXPECT_EQ(r.ReadString(cr, "ZtClient", ""), "ZtClientProtocol");
    EXPECT_EQ(r.ReadString(cr, "ZtClient", "URL Protocol"), "");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\DefaultIcon", ""), exe + ",1");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell", ""), "");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell\\open", ""), "");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell\\open\\command", ""), "\"" + exe + "\" \"%1\"");

    std::string entry = test::ReadWholeFile(box.DataHome() + "/applications/ztclient-url.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/zt client/ZtClient\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ztclient;\n"), std::string::npos);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0],
              (std::vector<std::string>{"xdg-mime", "default", "ztclient-url.desktop", "x-scheme-handler/ztclient"}));
}

TEST(Desktop, ExecArgumentsAreQuotedByTheEntryRules) {
    EXPECT_EQ(DesktopExecArg("/usr/bin/zt"), "/usr/bin/zt");
    EXPECT_EQ(DesktopExecArg("/a b/zt"), "\"/a b/zt\"");
    // Inside quotes '$' takes a backslash, and every backslash is then doubled by the value escaping.
    EXPECT_EQ(DesktopExecArg("/a$b"), "\"/a\\\\$b\"");
    EXPECT_EQ(DesktopExecArg("/a\\b"), "\"/a\\\\\\\\b\"");
}

TEST(Desktop, AutoRunValueAndAutostartEntryGoTogether) {
    test::XdgSandbox box;
    Registry reg;
    EXPECT_FALSE(ReadAutoRun(reg).has_value());
    EXPECT_TRUE(WriteAutoRun(reg, "/usr/bin/ZtClient"));
    EXPECT_EQ(ReadAutoRun(Registry()), "/usr/bin/ZtClient");
    std::string autostart = box.ConfigHome() + "/autostart/ztclient.desktop";
    EXPECT_NE(test::ReadWholeFile(autostart).find("\nExec=/usr/bin/ZtClient\n"), std::string::npos);
    EXPECT_TRUE(DeleteAutoRun(reg));
    EXPECT_FALSE(ReadAutoRun(Registry()).has_value());
    EXPECT_FALSE(test::PathExists(autostart));
}

TEST(Desktop, LauncherNeedsTargetAndFolder) {
    test::XdgSandbox box;
    std::string target = box.Root() + "/ZtClient";
    std::string desk = DesktopFolder();
    EXPECT_EQ(desk, box.Home() + "/Desktop");
    MakeFolders(desk);
    EXPECT_FALSE(WriteLauncher(target, "Zotra Client", desk));  // no target yet
    test::WriteWholeFile(target, "x");
    EXPECT_FALSE(WriteLauncher(target, "Zotra Client", desk + "/missing"));
    EXPECT_TRUE(WriteLauncher(target, "Zotra Client", desk));
    std::string text = test::ReadWholeFile(desk + "/Zotra Client.desktop");
    EXPECT_NE(text.find("\nName=Zotra Client\n"), std::string::npos);
    EXPECT_NE(text.find("\nPath=" + box.Root() + "\n"), std::string::npos);

    MakeFolders(box.ConfigHome());
    test::WriteWholeFile(box.ConfigHome() + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(DesktopFolder(), box.Home() + "/Schreibtisch");
}

TEST(Desktop, ShellOpenerRunsXdgOpenWithoutAShell) {
    std::vector<std::vector<std::string>> ran;
    int status = 0;
    TXdgShellOpener opener([&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return status;
    });
    EXPECT_TRUE(opener.Open("http://h:1/doc?a=1&b=$(x)"));
    EXPECT_TRUE(opener.Open("-rf"));
    status = 4;
    EXPECT_FALSE(opener.Open("/tmp/a b.txt"));
    EXPECT_FALSE(opener.Open(""));
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{"xdg-open", "http://h:1/doc?a=1&b=$(x)"}));
    EXPECT_EQ(ran[1][1], "./-rf");
    EXPECT_EQ(ran[2][1], "/tmp/a b.txt");
}

}  // namespace
}  // namespace zt::platform
