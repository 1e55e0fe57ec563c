// The version-control commands of ztcli against the real ztserver: exit codes, outcome rows and the
// files they leave.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "../vc/fake_vc_server.h"
#include "common/inifile.h"
#include "common/vocabulary.h"
#include "vc/diff_model.h"
#include "vc/robot_vc_server.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Exit stays -1 unless ztcli exited normally; out and err hold what it wrote to stdout and stderr.
struct RunResult {
    int exit = -1;
    std::string out, err;
};

// Each test gets its own server, a client sandbox, and ztcli set up through its own commands:
// server address, language and login. A second session over the wire is used only to find the id
// of My Documents and the keys of its files by name.
class VcCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.Error();
        sandbox_ = std::make_unique<test::ZtClientSandbox>(server_);
        tmp_ = sandbox_->Home().dir().path() + "/t/";
        fs::create_directories(tmp_);
        // The server command has to come before login, which uses the address it stores.
        ASSERT_EQ(Run("server 127.0.0.1 " + std::to_string(server_.Port())).exit, 0);
        ASSERT_EQ(Run("language 1").exit, 0);
        const RunResult login = Run("login demo demo");
        ASSERT_EQ(login.exit, 0) << login.err;
        wire_.port = server_.Port();
        session_ = test::WireLogin(wire_, "demo", "demo");
        std::smatch m;
        // The owner-folders reply for owner 2 is XML; the regex takes the Id attribute of the
        // folder whose Path is exactly My Documents.
        const std::string xml = test::WireText(wire_, CMD_GetOwnerFolders, test::SessionPrefix(session_), 2).text;
        ASSERT_TRUE(std::regex_search(xml, m, std::regex("<Folder Id=\"(\\d+)\"[^>]*><Path>My Documents</Path>")));
        myDocs_ = std::stoll(m[1]);
        TRobotClientSettings s;
        s.ServerHost = server_.Host();
        s.ServerPort = server_.Port();
        s.EncryptUserID = session_;
        TRobotVcServer vc(s);
        // keys_ maps a file name to its server id; if a name appears twice, the later entry wins.
        for (const auto& e : ParseServerEntries(vc.GetFolderFiles(2, myDocs_))) keys_[e.Name] = e.Id;
        ASSERT_GT(keys_["notes.txt"], 0);
    }

    // ztcli with the arguments (no quoting needed for the paths used here) and text on stdin.
    RunResult Run(const std::string& args, const std::string& input = "") {
        // All three files are in tmp_, so each Run overwrites the capture from the previous one.
        const std::string in = tmp_ + "in.txt", out = tmp_ + "out.txt", err = tmp_ + "err.txt";
        WriteFile(in, input);
        // stdin comes from the file, so any question ztcli asks reads the given answers. The ztcli
        // path and the redirections are single-quoted, but args is pasted in unquoted.
        const std::string cmd = std::string("'") + ZT_TEST_BINARY_DIR + "/src/ztcli' --timeout 15000 " + args + " < '" +
                                in + "' > '" + out + "' 2> '" + err + "'";
        const int st = std::system(cmd.c_str());
        RunResult r;
        // A run killed by a signal reports -1 instead of an exit status.
        r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }
    // A name missing from keys_ is inserted with 0, so Key returns "0" rather than throwing.
    std::string Key(const std::string& name) { return std::to_string(keys_[name]); }

    test::ZtServerProcess server_{true, false, 0};
    std::unique_ptr<test::ZtClientSandbox> sandbox_;
    test::WireTarget wire_;
    std::string tmp_, session_;
    int64_t myDocs_ = 0;
    std::map<std::string, int64_t> keys_;
};

TEST_F(VcCli, CheckoutCheckinCancelAndRefusals) {
    const std::string dir = tmp_ + "co";
    // Each file is given as key:name, and --to names the local folder.
    RunResult r = Run("checkout " + Key("notes.txt") + ":notes.txt " + Key("budget.csv") + ":budget.csv --to " + dir);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(dir + "/notes.txt: Successfully checked out"), std::string::npos) << r.out;
    // The checkout record keeps one section per key, and CheckoutPath holds the local file.
    EXPECT_EQ(TIniFile(sandbox_->ConfigPath() + "checkout_record.ini").ReadString(Key("notes.txt"), "CheckoutPath"),
              dir + "/notes.txt");

    WriteFile(dir + "/notes.txt", "edited by ztcli");
    r = Run("checkin " + Key("notes.txt"));
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Successfully checked in"), std::string::npos) << r.out;

    // Cancelling releases the checkout but leaves the local copy in place.
    r = Run("cancel-checkout " + Key("budget.csv"));
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Checkout cancelled"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/budget.csv"));

    // Nothing recorded any more: refused.
    r = Run("checkin " + Key("budget.csv"));
    // Exit 1 marks an operation that ran and was refused.
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("Failed to check in due to a missing local file"), std::string::npos);

    // A newer local copy, with "no" read from stdin: kept.
    WriteFile(dir + "/notes.txt", "newer local");
    // TDateTime counts days, so 1.0/24 puts the local file one hour ahead of now. That makes it
    // newer than the server's copy, so ztcli asks, and "n" keeps it.
    SetLocalFileModifyTime(dir + "/notes.txt", NowDateTime() + 1.0 / 24);
    r = Run("checkout " + Key("notes.txt") + ":notes.txt --to " + dir, "n\n");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(dir + "/notes.txt"), "newer local");

    // Malformed arguments give exit 2: a key without a name, no --to, and a key that is not a
    // number.
    EXPECT_EQ(Run("checkout 12 --to " + dir).exit, 2);
    EXPECT_EQ(Run("checkout 12:a.txt").exit, 2);
    EXPECT_EQ(Run("checkin x").exit, 2);
}

TEST_F(VcCli, WorkpathDiffLatestAndGetfiles) {
    const std::string mapped = tmp_ + "mapped";
    // The "y" answers workpath's question when it maps the folder to the new local path.
    RunResult r = Run("workpath " + std::to_string(myDocs_) + " " + mapped, "y\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(mapped));

    // With --sub, subfolders are fetched as well, so Drafts/draft.txt appears under the mapped
    // folder.
    r = Run("latest 2 " + std::to_string(myDocs_) + " --sub");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::exists(mapped + "/notes.txt"));
    EXPECT_TRUE(fs::exists(mapped + "/Drafts/draft.txt"));
    EXPECT_NE(r.out.find("Process completed"), std::string::npos);

    WriteFile(mapped + "/local-only.txt", "x");
    r = Run("diff 2 " + std::to_string(myDocs_));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("local: " + mapped + "/"), std::string::npos) << r.out;
    // Diff rows are tab-separated and start with a code: 0 for a file on both sides, 2 for a file
    // that exists only locally.
    EXPECT_NE(r.out.find("0\tnotes.txt\t-\tnotes.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2\t-\t-\tlocal-only.txt\n"), std::string::npos) << r.out;
    // With --differences, rows where both sides agree are dropped, so notes.txt no longer appears.
    r = Run("diff 2 " + std::to_string(myDocs_) + " --differences");
    EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;

    const std::string got = tmp_ + "got";
    // There is one valid pair and one unknown key. The run exits 1, but the valid file still
    // arrives directly under got, with the docs/ folder of its name dropped.
    r = Run("getfiles " + Key("notes.txt") + ":docs/notes.txt 987654:x/gone.txt --to " + got);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(fs::exists(got + "/notes.txt"));
    EXPECT_NE(r.out.find(got + "/notes.txt: Successfully downloaded"), std::string::npos) << r.out;

    // The mail settings are tagged text with port 0, which is refused with Port Error on stderr.
    r = Run("mailtest [srv]127.0.0.1[/srv][port]0[/port][add]a@b.test[/add] --to x@y.test");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("Port Error"), std::string::npos);
}

}  // namespace
}  // namespace zt
