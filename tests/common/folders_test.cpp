/*
 * Checks the path helpers against a throwaway home or folder. It covers how shell-folder codes map
 * to XDG folders, that the config and temp folders are made on demand, and how parent, extension
 * and base names split with either slash. It also covers how EnsureDirectory builds folders, where
 * a file picker opens, and which relative paths may be joined under a base.
 */
#include "common/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_env.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

TEST(Folders, XdgMapping) {
    test::TempHome home;
    // Every folder comes back with a trailing slash. A code with no XDG counterpart, such as
    // SF_RECENT, gives an empty string.
    EXPECT_EQ(GetShellFolder(SF_LOCALAPPDATA), home.dataHome() + "/");
    EXPECT_EQ(GetShellFolder(SF_PERSONAL), home.home() + "/Documents/");
    EXPECT_EQ(GetShellFolder(SF_DESKTOP), home.home() + "/Desktop/");
    EXPECT_EQ(GetShellFolder(SF_RECENT), "");
    EXPECT_EQ(GetPersonalPath(), home.home() + "/Documents/");
    {
        // With XDG_DATA_HOME unset inside this block only, local app data falls back to
        // ~/.local/share.
        test::ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(GetShellFolder(SF_LOCALAPPDATA), home.home() + "/.local/share/");
    }
    // user-dirs.dirs in the config home is honoured: comment lines are skipped, $HOME is expanded,
    // an absolute path is kept as written, and a slash is appended.
    std::ofstream(home.configHome() + "/user-dirs.dirs")
        << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"/abs/desk\"\n";
    EXPECT_EQ(GetShellFolder(SF_PERSONAL), home.home() + "/Docs/");
    EXPECT_EQ(GetShellFolder(SF_DESKTOP), "/abs/desk/");
}

TEST(Folders, ConfigAndTempFoldersAreCreated) {
    test::TempHome home;
    const std::string config = GetConfigPath();
    EXPECT_EQ(config, home.dataHome() + "/Zt/");
    struct stat st {};
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    // Only the permission bits are compared: the config folder is made private to the owner
    // (0700).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetTempFolder(), home.dataHome() + "/Temp/");
    EXPECT_TRUE(fs::is_directory(home.dataHome() + "/Temp"));
    // The executable's own folder must hold the test binary, which shows the path names the
    // running program's folder.
    const std::string exe = GetExePath();
    EXPECT_EQ(exe.back(), '/');
    EXPECT_TRUE(fs::exists(exe + "test_common"));
}

TEST(Folders, NameHelpers) {
    struct Case {
        const char* path;
        const char* parent;
        const char* ext;
        const char* base;
    };
    // Only the last dot starts an extension ("x.tar.gz" gives "gz"), a dot in a folder name does
    // not, and a leading dot makes the rest the extension with an empty base. A path ending in a
    // separator has an empty base.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "txt", "c"},
        {"/a/b/", "/a/", "", ""},
        {"C:\\Work\\x.tar.gz", "C:\\Work\\", "gz", "x.tar"},
        {"C:x", "C:", "", "C:x"},
        {"name", "", "", "name"},
        {"/a.d/name", "/a.d/", "", "name"},
        {".profile", "", "profile", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(ExtractFileExtNoDot(c.path), c.ext) << c.path;
        EXPECT_EQ(ExtractBaseName(c.path), c.base) << c.path;
    }
}

TEST(Folders, EnsureDirectory) {
    test::TempDir dir;
    // A last name with an extension is taken for a file: its folders are made, the file is not.
    EXPECT_TRUE(EnsureDirectory(dir.path() + "/x/y/report.docx"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/x/y"));
    EXPECT_FALSE(fs::exists(dir.path() + "/x/y/report.docx"));
    // Backslashes count as separators, and a last name without an extension is made as a folder.
    EXPECT_TRUE(EnsureDirectory(dir.path() + "\\p\\q"));
    EXPECT_TRUE(fs::is_directory(dir.path() + "/p/q"));
    std::ofstream(dir.file("file")) << "x";
    // Fails when a plain file stands where a folder must go, and for a bare relative name.
    EXPECT_FALSE(EnsureDirectory(dir.path() + "/file/sub"));
    EXPECT_FALSE(EnsureDirectory("a.txt"));
}

// A picker opens where the value is, else at the working root, else at home: never at "/" because a
// value is empty, relative, gone or a folder that does not exist.
TEST(Folders, PickerStartsAtTheValueTheWorkingRootOrHome) {
    test::TempHome home;
    const std::string root = home.dir().path() + "/work/";
    const std::string doc = home.dir().path() + "/doc.txt";
    fs::create_directories(root);
    std::ofstream(doc) << "x";
    const std::string gone = home.dir().path() + "/gone/";
    struct Case {
        std::string current, workRoot, want;
    };
    // A value is kept if it exists (file or folder). Otherwise the work root is used if it is an
    // existing folder, else home. A relative value, a missing folder, a work root that is a file,
    // and a string with an embedded NUL all end at home.
    for (const Case& c : {Case{root, "", root}, Case{doc, root, doc}, Case{"", root, root}, Case{gone, root, root},
                          Case{"work", root, root}, Case{gone, gone, home.home() + "/"},
                          Case{"", doc, home.home() + "/"}, Case{std::string("/tmp\0x", 6), "", home.home() + "/"}})
        EXPECT_EQ(PickerStart(c.current, c.workRoot), c.want) << c.current << " | " << c.workRoot;
    // A save path whose folder exists is kept. Otherwise its file name moves into the work root,
    // and with neither usable the result is home.
    EXPECT_EQ(PickerSavePath(root + "scan.jpg", gone), root + "scan.jpg");
    EXPECT_EQ(PickerSavePath(gone + "scan.jpg", root), root + "scan.jpg");
    EXPECT_EQ(PickerSavePath("", gone), home.home() + "/");
}

TEST(Folders, SafeRelativePaths) {
    // Backslashes in the relative part become slashes before joining.
    EXPECT_EQ(SafeJoinPath("/base", "a\\b.txt"), "/base/a/b.txt");
    // Empty, absolute, drive-lettered, root-relative, "." or ".." segments with either slash are
    // refused, and SafeJoinPath then returns "" rather than a path. Dots inside a name, as in
    // "a..b", are allowed.
    for (const char* bad : {"", "/etc/passwd", "..", "a/../../x", "a\\..\\x", "./a", "C:\\x", "\\x"}) {
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
        EXPECT_EQ(SafeJoinPath("/base/", bad), "");
    }
    EXPECT_TRUE(IsSafeRelativePath("a..b/c"));
}

}  // namespace
}  // namespace zt
