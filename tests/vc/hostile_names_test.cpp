// Names chosen by a web page or a server, for every path that writes them as local files: nothing
// lands outside the target folder, nothing in a sub-folder the name invents, and nothing crashes.
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_vc_server.h"
#include "latest/get_new_ver.h"
#include "preview/preview_select.h"
#include "temp_env.h"
#include "vc/batch_download.h"
#include "vc/version_control.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::FakeVcServer;
using test::RecordingReporter;
using test::ScriptedPrompter;

// Names a hostile page or server may send.
const std::vector<std::string>& HostileNameList() {
    // Key i+1 in the tests belongs to entry i, so "." at index 8 has key 9.
    static const std::vector<std::string> names = {
        "../escape.txt",
        "../../escape.txt",
        "/tmp/abs-escape.txt",
        "..\\..\\escape.txt",
        "C:\\Windows\\escape.txt",
        "a/b/c.txt",
        ".config/autostart/x.desktop",
        "sub\\dir\\d.txt",
        ".",
        "..",
        "",
        "...",
        " . . ",
        "   ",
        std::string("nul\0/../escape.txt", 18),
        std::string("ctl\x01.txt"),
        std::string(256, 'L'),
        std::string(300, 'L') + ".txt",
        "plain.txt",
    };
    return names;
}

// Every regular file under root that is not a direct child of folder.
std::vector<std::string> FilesOutside(const std::string& root, const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // Normalizing a folder ending in '/' keeps the trailing separator, while parent_path has none;
    // the second comparison below covers that.
    const fs::path want = fs::path(folder).lexically_normal();
    // An error ends the walk with what was found so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path parent = it->path().parent_path().lexically_normal();
        if (parent != want && parent.string() + "/" != want.string()) out.push_back(it->path().string());
    }
    return out;
}

class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        target = box.path() + "/in/target/";
        fs::create_directories(target);
        fs::create_directories(box.path() + "/cfg");
        // Every name gets a document with content "x" and time 0, so each one can be downloaded.
        for (size_t i = 0; i < HostileNameList().size(); ++i) server.docs[static_cast<int64_t>(i + 1)] = {"x", 0};
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> k;
        for (size_t i = 0; i < HostileNameList().size(); ++i) k.push_back(std::to_string(i + 1));
        return k;
    }
    test::TempDir box;
    std::string target;
    FakeVcServer server;
    RecordingReporter monitor;
    ScriptedPrompter prompter;
};

TEST_F(HostileNames, LocalNameIsOneComponentOrNothing) {
    for (const std::string& n : HostileNameList()) {
        const std::string s = SafeLocalName(n);
        // The explicit length 3 puts NUL in the searched set; without it the set would end at the
        // backslash.
        EXPECT_EQ(s.find_first_of(std::string("/\\\0", 3)), std::string::npos) << n;
        EXPECT_NE(s, ".");
        EXPECT_NE(s, "..");
        EXPECT_LE(s.size(), 255u);
    }
    EXPECT_EQ(SafeLocalName("../../.config/autostart/x.desktop"), "x.desktop");
    EXPECT_EQ(SafeLocalName("  report.pdf "), "report.pdf");
    // A view copy stays in the temporary folder whatever the name.
    for (const std::string& n : HostileNameList()) {
        const std::string p = ViewCopyPath("/tmp/zt", n);
        // The copy's parent must be exactly /tmp/zt, so no name adds a folder level or climbs out.
        EXPECT_EQ(fs::path(p).parent_path(), fs::path("/tmp/zt")) << n;
    }
}

TEST_F(HostileNames, CheckOutWritesOnlyPlainNamesIntoTheChosenFolder) {
    TVersionControl vc(server, monitor, prompter, box.path() + "/cfg", 1);
    vc.Checkout(Keys(), HostileNameList(), target, false, false);
    EXPECT_EQ(FilesOutside(box.path() + "/in", target), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(target + "x.desktop"));  // reduced to its last component
    EXPECT_TRUE(fs::exists(target + "plain.txt"));
    EXPECT_FALSE(fs::exists(target + ".config"));
    // Unusable names are reported and their documents are not locked.
    int bad = 0;
    for (const auto& r : monitor.rows) bad += r.text == vc.Texts().WLS_BadName;
    // The test expects 9 of the 19 names to be rejected and each of the others to be locked once.
    EXPECT_EQ(bad, 9);
    EXPECT_EQ(server.Count("lock"), static_cast<int>(HostileNameList().size()) - bad);
}

TEST_F(HostileNames, BatchDownloadWritesOnlyPlainNamesIntoTheChosenFolder) {
    TBatchDownload run(server, monitor, 1);
    run.Init(Keys(), HostileNameList());
    // No opener is passed here.
    run.Run(target, false);
    EXPECT_EQ(FilesOutside(box.path() + "/in", target), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(target + "x.desktop"));
    EXPECT_TRUE(fs::exists(target + "9"));  // "." is named by its key
}

TEST_F(HostileNames, LatestVersionsStayUnderTheTarget) {
    server.pathReplies[20] = "[PathStr]Top[/PathStr][PathIdStr]20[/PathIdStr]";
    std::string lines;
    // The server paths try to climb out of the target with both slash styles, alone and after a
    // real folder.
    const std::vector<std::string> paths = {"Top/", "../../", "/etc/", "Top/../../", "Top\\..\\..\\", "..\\"};
    int64_t key = 1;
    for (const std::string& path : paths)
        for (const std::string& n : HostileNameList()) {
            // The reply separates fields with '*' and ends lines with "\r\n", so a name holding
            // '*' or a newline would split its line; such names are skipped.
            if (n.find('*') != std::string::npos || n.find('\n') != std::string::npos) continue;
            server.docs[key] = {"x", 0};
            lines += std::to_string(key++) + "*30*0*" + n + "*" + path + "\r\n";
        }
    server.newVer = lines;
    TGetNewVer g(server, monitor, prompter, box.path() + "/cfg", target, 1);
    ASSERT_EQ(g.Init(1, 20), target);
    g.Confirm(target, true);
    for (const std::string& f : FilesOutside(box.path() + "/in", target))
        EXPECT_EQ(f.rfind(target, 0), 0u) << f;  // sub-folders of the target are the server's own
    EXPECT_TRUE(fs::exists(target + "Top/plain.txt"));
}

}  // namespace
}  // namespace zt
