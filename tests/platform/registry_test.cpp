/*
 * Tests the file-backed registry and the desktop integration built on it. Registry keeps values
 * under RegRoot roots in one .reg file in the XDG data home, and it rereads the file before each
 * write. Keys and value names match without case, with '\\' or '/' as separators.
 * RegisterUrlProtocol, the autorun helpers and WriteLauncher pair registry values with desktop
 * entry files. The shell opener hands targets to xdg-open through an injected CommandRunner, so no
 * test launches a real program. Each test runs inside an XdgSandbox that points the XDG folders
 * into a temporary root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/desktop.h"
#include "platform/registry.h"
#include "platform/xdg.h"
#include "temp_env.h"
#include "xdg_sandbox.h"

namespace zt::platform {
namespace {

TEST(Registry, ValuesPersistAndCompareWithoutCase) {
    test::XdgSandbox box;
    std::string file = Registry::DefaultFile();
    EXPECT_EQ(file, box.DataHome() + "/Zt/registry.reg");
    {
        Registry reg;
        // The value holds a quote, a backslash and a newline; writing it must leave the file
        // readable for the checks below.
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "Software\\A", "Name", "va\"l\\ue\nx"));
        // An empty value name is the key's default value, which the file holds on an @ line.
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "Software\\A", "", "default"));
        // This differs only in case from the first write, so it replaces Name rather than adding a
        // value, which is why ValueNames counts 2.
        EXPECT_TRUE(reg.WriteString(RegRoot::CurrentUser, "SOFTWARE\\a", "NAME", "second"));
    }
    Registry again;
    EXPECT_EQ(again.ReadString(RegRoot::CurrentUser, "software\\a", "name"), "second");
    // Forward slashes and a trailing separator name the same key.
    EXPECT_EQ(again.ReadString(RegRoot::CurrentUser, "Software/A/", ""), "default");
    EXPECT_TRUE(again.KeyExists(RegRoot::CurrentUser, "Software"));
    // Roots are separate: a key under CurrentUser does not exist under ClassesRoot.
    EXPECT_FALSE(again.KeyExists(RegRoot::ClassesRoot, "Software"));
    EXPECT_EQ(again.ValueNames(RegRoot::CurrentUser, "Software\\A").size(), 2u);

    EXPECT_TRUE(again.DeleteValue(RegRoot::CurrentUser, "Software\\A", "Name"));
    EXPECT_FALSE(Registry().ReadString(RegRoot::CurrentUser, "Software\\A", "Name").has_value());
    // Deleting a key removes its subkeys too, so Software\\A is gone afterwards.
    EXPECT_TRUE(again.DeleteKey(RegRoot::CurrentUser, "Software"));
    EXPECT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, "Software\\A"));

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The file must have mode 0600, read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, TwoStoresDoNotLoseEachOthersChanges) {
    test::XdgSandbox box;
    Registry a, b;
    a.WriteString(RegRoot::CurrentUser, "K", "A", "1");
    // b was built before a wrote; if b saved its own stale copy, A would be lost. c checks that
    // both values survive.
    b.WriteString(RegRoot::CurrentUser, "K", "B", "2");  // re-reads before writing
    Registry c;
    EXPECT_EQ(c.ReadString(RegRoot::CurrentUser, "K", "A"), "1");
    EXPECT_EQ(c.ReadString(RegRoot::CurrentUser, "K", "B"), "2");
}

TEST(Registry, MalformedFileReadsWhatItCan) {
    test::XdgSandbox box;
    MakeFolders(box.ConfigPath());
    // In order, the lines are: text before any section, a value outside a section, a good value, a
    // value with a broken name, an unterminated default, an empty section header, and a value
    // after it.
    test::WriteWholeFile(Registry::DefaultFile(),
                         "garbage\n\"x\"=\"y\"\n[HKEY_CURRENT_USER\\K]\n\"ok\"=\"1\"\n\"bad=\"2\n"
                         "@=\"unterminated\n[]\n\"lost\"=\"3\"\n");
    Registry reg;
    EXPECT_EQ(reg.ReadString(RegRoot::CurrentUser, "K", "ok"), "1");
    // The unterminated default is dropped rather than read up to the end of the file.
    EXPECT_FALSE(reg.ReadString(RegRoot::CurrentUser, "K", "").has_value());
    // After the empty header, values belong to no key, so lost is not read into K.
    EXPECT_FALSE(reg.ReadString(RegRoot::CurrentUser, "K", "lost").has_value());
}

TEST(Desktop, UrlProtocolWritesKeysEntryAndAsksXdgMime) {
    test::XdgSandbox box;
    // No system data folder with an installed entry (this machine may have the package installed).
    test::ScopedEnv dataDirs("XDG_DATA_DIRS", box.Root() + "/share");
    Registry reg;
    std::vector<std::vector<std::string>> ran;
    CommandRunner recorder = [&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return 0;
    };
    const std::string exe = "/opt/zt client/ZtClient";
    // The program path has a space, to check quoting in both the registry command and the desktop
    // entry.
    EXPECT_TRUE(RegisterUrlProtocol(exe, reg, recorder));

    Registry r;
    const RegRoot cr = RegRoot::ClassesRoot;
    EXPECT_EQ(r.ReadString(cr, "ZtClient", ""), "ZtClientProtocol");
    // URL Protocol must exist with an empty value: ReadString gives "" rather than no value.
    EXPECT_EQ(r.ReadString(cr, "ZtClient", "URL Protocol"), "");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\DefaultIcon", ""), exe + ",1");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell", ""), "");
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell\\open", ""), "");
    // The program and %1 are each quoted, so a path with spaces stays one argument.
    EXPECT_EQ(r.ReadString(cr, "ZtClient\\shell\\open\\command", ""), "\"" + exe + "\" \"%1\"");

    std::string entry = test::ReadWholeFile(box.DataHome() + "/applications/ztclient-url.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // In the desktop entry the path is quoted by the Exec rules, and %u receives the link.
    EXPECT_NE(entry.find("\nExec=\"/opt/zt client/ZtClient\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ztclient;\n"), std::string::npos);
    ASSERT_EQ(ran.size(), 1u);
    // The one command run makes the new entry the default handler for the ztclient scheme.
    EXPECT_EQ(ran[0],
              (std::vector<std::string>{"xdg-mime", "default", "ztclient-url.desktop", "x-scheme-handler/ztclient"}));
}

TEST(Desktop, UrlProtocolKeepsTheHandlerAPackageInstalled) {
    struct Case {
        const char* what;
        const char* entry;  // applications/ztclient.desktop of the second system folder; null: none
        bool installed;
    };
    const Case cases[] = {
        {"no installed entry", nullptr, false},
        {"installed handler",
         "[Desktop Entry]\nType=Application\nExec=ztclient %u\nMimeType=x-scheme-handler/ztclient;\n", true},
        {"spaces and other types", "[Desktop Entry]\nMimeType = text/plain; x-scheme-handler/ztclient ;\n", true},
        {"entry of the same name for other links", "[Desktop Entry]\nMimeType=x-scheme-handler/ztclientx;\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::XdgSandbox box;
        const std::string first = box.Root() + "/local-share", second = box.Root() + "/share";
        ASSERT_TRUE(MakeFolders(first + "/applications") && MakeFolders(second + "/applications"));
        if (c.entry) ASSERT_TRUE(test::WriteWholeFile(second + "/applications/ztclient.desktop", c.entry));
        // A relative entry is not a data folder; a trailing "/" is dropped.
        test::ScopedEnv dataDirs("XDG_DATA_DIRS", "relative:" + first + ":" + second + "/");
        // Only the second folder holds an entry; the expected path shows the relative item was
        // skipped and the trailing slash dropped. The last case shows ztclientx does not match
        // ztclient.
        EXPECT_EQ(InstalledUrlHandlerEntry(), c.installed ? second + "/applications/ztclient.desktop" : "");

        Registry reg;
        int runs = 0;
        EXPECT_TRUE(RegisterUrlProtocol("/build/ZtClient", reg, [&](const std::vector<std::string>&) {
            ++runs;
            return 0;
        }));
        // The program's own keys are written either way; the desktop handler only without a package's.
        EXPECT_EQ(Registry().ReadString(RegRoot::ClassesRoot, "ZtClient\\shell\\open\\command", ""),
                  "\"/build/ZtClient\" \"%1\"");
        // With a package's handler installed, no user entry is written and xdg-mime is never run.
        EXPECT_EQ(test::PathExists(box.DataHome() + "/applications/ztclient-url.desktop"), !c.installed);
        EXPECT_EQ(runs, c.installed ? 0 : 1);
    }
}

TEST(Desktop, ExecArgumentsAreQuotedByTheEntryRules) {
    EXPECT_EQ(DesktopExecArg("/usr/bin/zt"), "/usr/bin/zt");
    // A space forces double quotes around the argument.
    EXPECT_EQ(DesktopExecArg("/a b/zt"), "\"/a b/zt\"");
    // Inside quotes '$' takes a backslash, and every backslash is then doubled by the value escaping.
    EXPECT_EQ(DesktopExecArg("/a$b"), "\"/a\\\\$b\"");
    // The single backslash becomes two inside the quotes, and the value escaping doubles each of
    // those, giving four.
    EXPECT_EQ(DesktopExecArg("/a\\b"), "\"/a\\\\\\\\b\"");
}

TEST(Desktop, AutoRunValueAndAutostartEntryGoTogether) {
    test::XdgSandbox box;
    Registry reg;
    // With nothing written, ReadAutoRun gives no value rather than an empty string.
    EXPECT_FALSE(ReadAutoRun(reg).has_value());
    EXPECT_TRUE(WriteAutoRun(reg, "/usr/bin/ZtClient"));
    EXPECT_EQ(ReadAutoRun(Registry()), "/usr/bin/ZtClient");
    std::string autostart = box.ConfigHome() + "/autostart/ztclient.desktop";
    // Writing the autorun value also writes an autostart entry whose Exec is the path;
    // DeleteAutoRun removes both.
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
    // WriteLauncher fails while the target file is missing and when the folder does not exist. The
    // written entry's Path is the target's folder.
    EXPECT_FALSE(WriteLauncher(target, "Zotra Client", desk));  // no target yet
    test::WriteWholeFile(target, "x");
    EXPECT_FALSE(WriteLauncher(target, "Zotra Client", desk + "/missing"));
    EXPECT_TRUE(WriteLauncher(target, "Zotra Client", desk));
    std::string text = test::ReadWholeFile(desk + "/Zotra Client.desktop");
    EXPECT_NE(text.find("\nName=Zotra Client\n"), std::string::npos);
    EXPECT_NE(text.find("\nPath=" + box.Root() + "\n"), std::string::npos);

    MakeFolders(box.ConfigHome());
    // DesktopFolder follows user-dirs.dirs and expands $HOME; without that file it is
    // Home/Desktop.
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
    // The URL has characters a shell would act on, but argv goes to xdg-open without a shell, so
    // it arrives unchanged.
    EXPECT_TRUE(opener.Open("http://h:1/doc?a=1&b=$(x)"));
    // A target starting with '-' gets a "./" prefix, so xdg-open cannot read it as an option.
    EXPECT_TRUE(opener.Open("-rf"));
    status = 4;
    // A nonzero exit status makes Open return false, though the command still ran.
    EXPECT_FALSE(opener.Open("/tmp/a b.txt"));
    // The empty target is refused without running anything, so ran holds three entries, not four.
    EXPECT_FALSE(opener.Open(""));
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{"xdg-open", "http://h:1/doc?a=1&b=$(x)"}));
    EXPECT_EQ(ran[1][1], "./-rf");
    EXPECT_EQ(ran[2][1], "/tmp/a b.txt");
}

}  // namespace
}  // namespace zt::platform
