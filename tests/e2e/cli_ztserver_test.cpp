// ztcli against the real ztserver: sign-in, listings, a document's round trip and locks, over plain
// TCP and TLS.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ztserver_process.h"

namespace zt::test {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// failed stream ends the iterator range at once.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliE2eTest : public testing::Test {
protected:
    // Each call starts a separate ztcli process with the sandbox home. Later commands depend on
    // what earlier ones left in that home, such as the address set by "server" and the sign-in
    // made by "login".
    CliResult Run(const TempHome& home, const std::vector<std::string>& args) { return RunZtcli(home.dir(), args); }
    // The id of the line "id<TAB>name" in a listing.
    static std::string IdOf(const std::string& listing, const std::string& name) {
        std::istringstream in(listing);
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            // The name must match exactly and be followed by the end of the line or a tab, so
            // "notes" never picks the line of "notes.txt". For "12\tnotes.txt\t…" and the name
            // "notes.txt", tab is 2, substr(3, 9) matches, the character at 12 is a tab, and "12"
            // is returned.
            if (tab != std::string::npos && line.substr(tab + 1, name.size()) == name &&
                (line.size() == tab + 1 + name.size() || line[tab + 1 + name.size()] == '\t'))
                return line.substr(0, tab);
        }
        // An empty id means no line matched; callers assert that it is non-empty before using it.
        return "";
    }
};

TEST_F(CliE2eTest, SignInListUploadDownloadLockAndDelete) {
    ZtServerProcess server(true);
    ASSERT_TRUE(server.Start()) << server.Error();
    ZtClientSandbox sandbox(server);
    const TempHome& home = sandbox.Home();
    // Points the client at this server's port; every later command talks to it.
    ASSERT_EQ(Run(home, {"server", server.Host(), std::to_string(server.Port())}).status, 0);
    ASSERT_EQ(Run(home, {"language", "1"}).status, 0);

    // A wrong password is a refusal, exit status 1 (the help text's "1 refused"), with a message
    // on stderr.
    CliResult r = Run(home, {"login", "demo", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    r = Run(home, {"login", "demo", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "UserId2=2 UserName=Demo User\n");

    r = Run(home, {"status"});
    EXPECT_EQ(r.status, 0) << r.err;

    // Owner "2" is the UserId2 that the login just printed.
    r = Run(home, {"folders", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string myDocs = IdOf(r.out, "My Documents");
    ASSERT_FALSE(myDocs.empty()) << r.out;
    r = Run(home, {"ls", "2", myDocs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(IdOf(r.out, "notes.txt").empty()) << r.out;
    // A folder's line has an empty time; a document's has its own.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\\tDrafts\\t0\\t\\t\\tD\\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\\tnotes\\.txt\\t\\d+\\t20\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t\\tF\\n")))
        << r.out;
    // No field of the listing may show the year 1899, for folders or documents.
    EXPECT_EQ(r.out.find("1899"), std::string::npos);

    // A document's round trip.
    const std::string local = home.dir().file("upload me.txt");
    std::string content;
    // 5000 numbered lines come to 48890 bytes: 30000 for "line " and the newlines, plus 18890 for
    // the digits. The local name also holds a space.
    for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
    std::ofstream(local, std::ios::binary) << content;
    r = Run(home, {"upload", "2", myDocs, local});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    // The whole output must match, and the captured key names the document for download, lock,
    // path and delete.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("code=3 key=(\\d+)\n"))) << r.out;
    const std::string key = m[1];

    const std::string back = home.dir().file("back/copy.txt");
    r = Run(home, {"download", key, back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code=10\n");
    // Compared with EXPECT_TRUE so that a mismatch does not print both 48890-byte strings.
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
    // Once deleted, the same key is refused with status 1.
    r = Run(home, {"download", key, home.dir().file("gone.txt")});
    EXPECT_EQ(r.status, 1);
}

TEST_F(CliE2eTest, TlsServer) {
    // The second argument is what sets this test apart from the plain one, and the client is given
    // "--ssl" to match.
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

TEST_F(CliE2eTest, HelpVersionExitCodesAndCompletion) {
    TempHome home;
    struct Case {
        std::vector<std::string> args;
        int status;
        // The out and err fields are substrings searched for; an empty one is not checked at all.
        const char* out;  // expected in stdout ("" = nothing expected)
        const char* err;  // expected in stderr
    } cases[] = {
        {{"--help"}, 0, "usage: ztcli [--timeout MS] [--pin PIN] [--insecure] COMMAND", ""},
        {{"-h"}, 0, "Exit status: 0 done, 1 refused", ""},
        {{"help"}, 0, "  ls OWNER FOLDER", ""},
        {{"help", "ls"}, 0, "usage: ztcli [--timeout MS] ls OWNER FOLDER", ""},
        {{"ls", "--help"}, 0, "ls OWNER FOLDER", ""},
        {{"help", "nosuch"}, 2, "", "unknown command nosuch"},
        {{"--version"}, 0, "ztcli ", ""},
        {{}, 2, "", "usage: ztcli"},
        {{"--bogus"}, 2, "", "unknown option --bogus"},
        {{"nosuch"}, 2, "", "unknown command nosuch"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(home, c.args);
        // Label for failure messages; a case without arguments shows as "(none)".
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        if (*c.out) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
        }
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
        }
    }

    // The install target puts the program and its completion in place (ztcli goes with the client); the completion offers the
    // commands that "ztcli help" lists.
    const std::string prefix = home.dir().file("prefix");
    // Installs only the ztclient component into a prefix inside the temporary home. The paths are
    // shell-quoted because they go through std::system.
    const std::string install = "cmake --install " + ShellQuote(ZT_TEST_BINARY_DIR) +
                                " --component ztclient --prefix " + ShellQuote(prefix) + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string completion = prefix + "/share/bash-completion/completions/ztcli";
    ASSERT_TRUE(std::ifstream(completion).good());
    ASSERT_TRUE(std::ifstream(prefix + "/bin/ztcli").good());
    const std::string script = home.dir().file("complete.sh");
    // The script sources the installed completion and fakes three bash completion states through
    // COMP_WORDS and COMP_CWORD. It calls _ztcli for each and echoes COMPREPLY after a label. PATH
    // puts the installed bin first, so any ztcli the completion runs is the installed one.
    std::ofstream(script) << "PATH=" << ShellQuote(prefix + "/bin") << ":$PATH\n"
                          << "source " << ShellQuote(completion) << "\n"
                          << "COMP_WORDS=(ztcli l); COMP_CWORD=1; _ztcli; echo \"first: ${COMPREPLY[*]}\"\n"
                          << "COMP_WORDS=(ztcli help up); COMP_CWORD=2; _ztcli; echo \"help: ${COMPREPLY[*]}\"\n"
                          << "COMP_WORDS=(ztcli --ver); COMP_CWORD=1; _ztcli; echo \"option: ${COMPREPLY[*]}\"\n";
    const std::string out = home.dir().file("complete.txt");
    // stderr goes to the same file, so a failing script shows its errors in the expectations
    // below.
    ASSERT_EQ(std::system(("bash " + ShellQuote(script) + " >" + ShellQuote(out) + " 2>&1").c_str()), 0);
    const std::string text = Slurp(out);
    EXPECT_NE(text.find("first: "), std::string::npos) << text;
    // Word boundaries make "ls" count only as a whole completion word, not as part of another.
    EXPECT_TRUE(std::regex_search(text, std::regex("first: [^\\n]*\\bls\\b"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("help: [^\\n]*\\bupload\\b"))) << text;
    EXPECT_NE(text.find("option: --version"), std::string::npos) << text;
}

// libcurl and libsecret (and the thirty-odd libraries they bring) are opened when a command first
// needs them, not when ztcli starts: the loader lists what the program itself asks for.
TEST_F(CliE2eTest, StartsWithoutTheHttpAndKeyringLibraries) {
    // With LD_TRACE_LOADED_OBJECTS set, the glibc loader prints the shared libraries the program
    // links against and exits without running main. Libraries opened later with dlopen do not
    // appear in that list.
    FILE* p = popen("LD_TRACE_LOADED_OBJECTS=1 '" ZT_TEST_BINARY_DIR "/src/ztcli' 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string loaded;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) loaded.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << loaded;
    // libssl must appear, so an empty or failed listing cannot pass the absence checks below.
    EXPECT_NE(loaded.find("libssl.so"), std::string::npos) << loaded;
    for (const char* lib : {"libcurl", "libsecret", "libnghttp2", "libssh2"})
        EXPECT_EQ(loaded.find(lib), std::string::npos) << lib << " in\n" << loaded;
}

}  // namespace
}  // namespace zt::test
