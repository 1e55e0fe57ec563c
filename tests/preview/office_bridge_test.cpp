// The Office editor's bridge to LibreOffice: a real headless edit, and the time limits and reaping
// with stand-in scripts that misbehave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "edit_fixture.h"
#include "preview/office_bridge.h"
#include "temp_env.h"

namespace zt {
namespace {

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Processes whose command line mentions text.
int ProcessesMentioning(const std::string& text) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read (the read then fails): it mentions nothing any more.
        const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string cmd;
        char buf[4096];
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) cmd.append(buf, static_cast<size_t>(got));
        ::close(fd);
        n += cmd.find(text) != std::string::npos;
    }
    return n;
}

TEST(OfficeBridge, EditsADocumentHeadlessAndReportsWhenTheUserClosesIt) {
    std::string why;
    if (!OfficeBridgeAvailable(true, &why)) GTEST_SKIP() << why;
    test::TempHome home;
    test::TempDir dir;
    std::string doc = dir.file("report.docx");
    ASSERT_TRUE(test::MakeDocx(doc, "Hello docx"));
    TOfficeBridgeOptions o;
    o.Headless = true;
    o.ProfileDir = dir.file("profile");
    pid_t pid = -1;
    {
        TOfficeBridge bridge(o);
        std::string error;
        ASSERT_TRUE(bridge.Start(error)) << error;
        pid = bridge.Pid();
        ASSERT_TRUE(bridge.Load(doc, error)) << error;
        ASSERT_TRUE(bridge.Insert("Edited. ", error)) << error;
        ASSERT_TRUE(bridge.Store(error)) << error;
        EXPECT_NE(test::DocxBody(test::ReadWholeFile(doc)).find("Edited. Hello docx"), std::string::npos);
        // Closing through LibreOffice's own command is the user's close.
        ASSERT_TRUE(bridge.Dispatch(".uno:CloseDoc", error)) << error;
        std::vector<std::string> events;
        EXPECT_TRUE(test::WaitFor([&] {
            for (auto& e : bridge.TakeEvents()) events.push_back(e);
            return !events.empty();
        }));
        EXPECT_EQ(events, std::vector<std::string>{"closed"});
        // Our own close says nothing.
        ASSERT_TRUE(bridge.Load(doc, error)) << error;
        ASSERT_TRUE(bridge.Close(error)) << error;
        EXPECT_TRUE(bridge.TakeEvents().empty());
    }
    EXPECT_TRUE(Gone(pid));
    EXPECT_TRUE(test::WaitFor([&] { return ProcessesMentioning(dir.file("profile")) == 0; }, 10000));
}

TEST(OfficeBridge, MisbehavingBridgesAreKilledAndReaped) {
    test::TempHome home;
    test::TempDir dir;
    auto script = [&](const std::string& name, const std::string& body) {
        std::string p = dir.file(name);
        test::WriteWholeFile(p, body);
        return p;
    };
    TOfficeBridgeOptions o;
    o.Python = "/bin/sh";
    o.Soffice = "/bin/true";
    o.ProfileDir = dir.file("profile");
    o.StartTimeoutMs = 1000;
    o.CommandTimeoutMs = 300;
    std::string error;

    // Silent after its start: the command runs into its time limit.
    o.Script = script("silent.sh", "echo READY\nwhile read line; do sleep 100; done\n");
    TOfficeBridge silent(o);
    ASSERT_TRUE(silent.Start(error)) << error;
    pid_t pid = silent.Pid();
    EXPECT_FALSE(silent.Load(dir.file("a.docx"), error));
    EXPECT_EQ(error, "LibreOffice did not answer in time");
    EXPECT_FALSE(silent.Running());
    EXPECT_TRUE(Gone(pid));

    // Refuses at start, never says anything, or ends on its own.
    o.Script = script("refuses.sh", "echo 'ERR no soffice here'\n");
    TOfficeBridge refuses(o);
    EXPECT_FALSE(refuses.Start(error));
    EXPECT_EQ(error, "no soffice here");
    o.Script = script("mute.sh", "sleep 100\n");
    TOfficeBridge mute(o);
    EXPECT_FALSE(mute.Start(error));
    EXPECT_EQ(error, "LibreOffice did not start in time");
    EXPECT_FALSE(mute.Running());
    o.Script = script("ends.sh", "echo READY\n");
    TOfficeBridge ends(o);
    ASSERT_TRUE(ends.Start(error));
    pid = ends.Pid();
    std::vector<std::string> events;
    EXPECT_TRUE(test::WaitFor([&] {
        events = ends.TakeEvents();
        return !events.empty();
    }));
    EXPECT_EQ(events, std::vector<std::string>{"gone"});
    EXPECT_TRUE(Gone(pid));
    // A line break never reaches the bridge as a second command.
    EXPECT_FALSE(ends.Load("a.docx\nQUIT", error));
}

}  // namespace
}  // namespace zt
