// ztcli against the real ztserver: sign-in, listings, a document's round trip and locks, over plain
// TCP and TLS.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ztserver_process.h"

namespace zt::test {
namespace {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliE2eTest : public testing::Test {
protected:
    CliResult Run(const TempHome& home, const std::vector<std::string>& args) {
        std::string cmd = Quote(ZT_TEST_BINARY_DIR "/src/ztcli");
        for (const auto& a : args) cmd += " " + Quote(a);
        const std::string out = home.dir().file("out.txt"), err = home.dir().file("err.txt");
        cmd += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        CliResult r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    // The id of the line "id<TAB>name" in a listing.
    static std::string IdOf(const std::string& listing, const std::string& name) {
        std::istringstream in(listing);
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line.substr(tab + 1, name.size()) == name &&
                (line.size() == tab + 1 + name.size() || line[tab + 1 + name.size()] == '\t'))
                return line.substr(0, tab);
        }
        return "";
    }
};

TEST_F(CliE2eTest, SignInListUploadDownloadLockAndDelete) {
    ZtServerProcess server(true);
    ASSERT_TRUE(server.Start()) << server.Error();
    ZtClientSandbox sandbox(server);
    const TempHome& home = sandbox.Home();
    ASSERT_EQ(Run(home, {"server", server.Host(), std::to_string(server.Port())}).status, 0);
    ASSERT_EQ(Run(home, {"language", "1"}).status, 0);

    CliResult r = Run(home, {"login", "demo", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    r = Run(home, {"login", "demo", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "UserId2=2 UserName=Demo User\n");

    r = Run(home, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = Run(home, {"folders", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string myDocs = IdOf(r.out, "My Documents");
    ASSERT_FALSE(myDocs.empty()) << r.out;
    r = Run(home, {"ls", "2", myDocs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(IdOf(r.out, "notes.txt").empty()) << r.out;

    // A document's round trip.
    const std::string local = home.dir().file("upload me.txt");
    std::string content;
    for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
    std::ofstream(local, std::ios::binary) << content;
    r = Run(home, {"upload", "2", myDocs, local});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("code=3 key=(\\d+)\n"))) << r.out;
    const std::string key = m[1];

    const std::string back = home.dir().file("back/copy.txt");
    r = Run(home, {"download", key, back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code=10\n");
    EXPECT_TRUE(Slurp(back) == content);

    r = Run(home, {"lock", key});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run(home, {"unlock", key});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run(home, {"path", key});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PathStr="), std::string::npos);

    r = Run(home, {"delete", "2", key});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = Run(home, {"download", key, home.dir().file("gone.txt")});
    EXPECT_EQ(r.status, 1);
}

TEST_F(CliE2eTest, TlsServer) {
    ZtServerProcess server(true, true);
    ASSERT_TRUE(server.Start()) << server.Error();
    ZtClientSandbox sandbox(server);
    const TempHome& home = sandbox.Home();
    ASSERT_EQ(Run(home, {"server", server.Host(), std::to_string(server.Port()), "--ssl"}).status, 0);
    CliResult r = Run(home, {"login", "demo", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(home, {"folders", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(IdOf(r.out, "My Documents").empty()) << r.out;
}

}  // namespace
}  // namespace zt::test
