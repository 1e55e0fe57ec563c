// What the real program sets up before its first window: the forbidden-rights list of the server
// installation it sits in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gui_client.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;

TEST(StartupGui, ForbiddenRightsOfTheServerInstallationAreLoadedAtStart) {
    if (std::string why = GuiClient::Missing(); !why.empty()) GTEST_SKIP() << why;
    // The client beside a server program, as installed with the server, and the installation's list.
    test::TempDir install("zt-install");
    const std::string program = install.file("ZtClient");
    if (::link(GuiClient::ClientPath().c_str(), program.c_str()) != 0)
        std::filesystem::copy_file(GuiClient::ClientPath(), program);
    ASSERT_TRUE(test::WriteWholeFile(install.file("Radir.exe"), ""));
    ASSERT_TRUE(test::WriteWholeFile(install.file("cof_custom.sys"), "[ForbidPower]34,7[/ForbidPower]"));

    test::GuiClientOptions options;
    options.server = false;
    options.user.clear();
    options.program = program;
    GuiClient gui(options);
    ASSERT_TRUE(gui.Start()) << gui.Error();
    EXPECT_TRUE(gui.WaitLog("forbidden rights: 34,7", 20000)) << gui.Log();
}

}  // namespace
}  // namespace zt
