// TFileOperator on a temporary folder tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_operator.h"
#include "temp_env.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder and a TFileOperator; tests that need no files use plain
// TEST instead.
class FileOperatorTest : public testing::Test {
protected:
    // Creates rel under the temporary folder, making any missing parent folders, and fills it with
    // size bytes of 'x' so the expected file size is exact.
    std::string Make(const std::string& rel, size_t size = 3) {
        const fs::path p = fs::path(tmp.path()) / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when Make returns.
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p.string();
    }
    // Converts a local TDateTime to Unix seconds and sets both the access and modification time
    // through utimensat. Example: 12.25 seconds gives tv_sec 12 and tv_nsec 250000000.
    static void SetWriteTime(const std::string& path, TDateTime local) {
        const double unix = DateTimeToUnixSeconds(local);
        timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(std::floor(unix));
        // The modulo keeps tv_nsec inside the 0..999999999 range that utimensat accepts when the
        // rounded fraction reaches a full second.
        ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(std::llround((unix - std::floor(unix)) * 1e9)) % 1000000000L;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }
    std::string dir() const { return tmp.path(); }

    test::TempDir tmp{"file-operator"};
    TFileOperator op;
};

// One millisecond expressed in TDateTime days (86400000 ms per day), used as the tolerance because
// times pass through floating-point days.
constexpr double kMs = 1.0 / 86400000.0;

// The 250 ms part of the write time must survive every query, so a query that truncated to whole
// seconds would miss by more than kMs.
TEST_F(FileOperatorTest, SizeAndModifyTimeKeepMilliseconds) {
    const auto f = Make("report.doc", 1000);
    const TDateTime when = EncodeDateTime(2024, 1, 31, 14, 25, 30, 250);
    SetWriteTime(f, when);
    int64_t size = -1;
    TDateTime t = 0;
    EXPECT_TRUE(op.GetFileSizeAndModifyTime(f, size, t));
    EXPECT_EQ(size, 1000);
    EXPECT_NEAR(t, when, kMs);
    EXPECT_NEAR(op.GetFileModifyTime(f), when, kMs);
    EXPECT_EQ(op.GetFileSize(f), 1000);
    EXPECT_EQ(TFileOperator::GetFileSizeEx(f), 1000);

    TFileAttributeData a;
    ASSERT_TRUE(op.GetAttributes(f, a));
    EXPECT_FALSE(a.IsDirectory);
    EXPECT_FALSE(a.ReadOnly);
    // Mode 0444 removes every write bit, which GetAttributes must report as ReadOnly.
    chmod(f.c_str(), 0444);
    ASSERT_TRUE(op.GetAttributes(f, a));
    EXPECT_TRUE(a.ReadOnly);
    ASSERT_TRUE(op.GetAttributes(dir(), a));
    EXPECT_TRUE(a.IsDirectory);
}

// Every output starts at 5, so a query that failed but left its outputs untouched would be caught;
// a failed query must also reset them to 0.
TEST_F(FileOperatorTest, UnreadableFileGivesZeros) {
    int64_t size = 5;
    TDateTime t = 5, last = 5, created = 5;
    const auto missing = dir() + "/missing.txt";
    EXPECT_FALSE(op.GetFileSizeAndModifyTime(missing, size, t));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(op.GetFileSizeAndLastTime(missing, size, t, last));
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(op.GetFileSizeAndCreateTime(missing, size, created));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(op.GetFileModifyTime(missing), 0);
    EXPECT_EQ(op.GetFileSize(missing), 0);
    TFileAttributeData a;
    EXPECT_FALSE(op.GetAttributes(missing, a));
    EXPECT_FALSE(op.GetAttributes("", a));
}

// GetFileSizeAndModifyTime swaps in the creation time when the write time falls in the hour after
// midnight of a January 1980 day. 1 Jan 00:30 and 17 Jan 00:59:59 are swapped; 01:30, a February
// day and 1981 keep the written time.
TEST_F(FileOperatorTest, January1980AtHourZeroTakesTheCreationTime) {
    const auto f = Make("old.txt");
    int64_t size;
    TDateTime created = 0;
    // The file was just made, so its creation time is a recent real date that cannot be mistaken
    // for any 1980 write time.
    ASSERT_TRUE(op.GetFileSizeAndCreateTime(f, size, created));
    EXPECT_GT(created, EncodeDateTime(2020, 1, 1));  // made just now

    struct Case {
        TDateTime written;
        bool replaced;
    } cases[] = {
        {EncodeDateTime(1980, 1, 1, 0, 30), true},  {EncodeDateTime(1980, 1, 17, 0, 59, 59), true},
        {EncodeDateTime(1980, 1, 1, 1, 30), false}, {EncodeDateTime(1980, 2, 1, 0, 30), false},
        {EncodeDateTime(1981, 1, 1, 0, 30), false},
    };
    for (const auto& c : cases) {
        SetWriteTime(f, c.written);
        ASSERT_TRUE(op.GetFileSizeAndCreateTime(f, size, created));
        TDateTime t = 0;
        ASSERT_TRUE(op.GetFileSizeAndModifyTime(f, size, t));
        EXPECT_NEAR(t, c.replaced ? created : c.written, kMs) << DateTimeToText(c.written);
        // The plain last-write query knows no such rule.
        EXPECT_NEAR(op.GetFileModifyTime(f), c.written, kMs);
    }
}

// Checks that last is the later of creation and write time. A write time in 2100 is reported; a
// 2001 write time still shows as modify, but last falls back to the creation time.
TEST_F(FileOperatorTest, LastTimeIsTheLaterOfCreationAndWrite) {
    const auto f = Make("a.txt");
    int64_t size;
    TDateTime created, modify, last;
    const TDateTime future = EncodeDateTime(2100, 6, 1, 12);
    SetWriteTime(f, future);
    ASSERT_TRUE(op.GetFileSizeAndLastTime(f, size, modify, last));
    EXPECT_NEAR(last, future, kMs);
    const TDateTime past = EncodeDateTime(2001, 6, 1, 12);
    SetWriteTime(f, past);
    ASSERT_TRUE(op.GetFileSizeAndLastTime(f, size, modify, last));
    EXPECT_NEAR(modify, past, kMs);
    ASSERT_TRUE(op.GetFileSizeAndCreateTime(f, size, created));
    EXPECT_NEAR(last, created, kMs);
}

// The postfix is taken only from the final name after its last dot and keeps its case. No dot, a
// trailing dot, or a dot only in a folder part (with either slash kind) gives an empty postfix.
TEST(FileOperatorNames, PostfixSearchPathAndCodes) {
    struct {
        const char* name;
        const char* postfix;
    } postfixes[] = {{"archive.tar.gz", "gz"},   {"README", ""},       {"/docs/a.b/README", ""}, {"x.", ""},
                     {"/d/Report.DOCX", "DOCX"}, {"c:\\a.b\\file", ""}};
    for (const auto& c : postfixes) EXPECT_EQ(TFileOperator::GetFilePostfix(c.name), c.postfix) << c.name;

    // A slash is added only when missing and an empty extension becomes *.*; an empty folder gives
    // an empty search path.
    EXPECT_EQ(TFileOperator::GetSearchPath("/docs", "pdf"), "/docs/*.pdf");
    EXPECT_EQ(TFileOperator::GetSearchPath("/docs/", ""), "/docs/*.*");
    EXPECT_EQ(TFileOperator::GetSearchPath("", "pdf"), "");

    // An extension becomes a numeric code, with 0 when there is none; FileTypeToExtStr turns a
    // code back into extension text.
    EXPECT_EQ(TFileOperator::GetFileExtType2("/d/Report.DOCX"), 0x646F6378u);
    EXPECT_EQ(TFileOperator::GetFileExtType2("noext"), 0u);
    EXPECT_EQ(TFileOperator::FileTypeToExtStr(0x646F63), "doc");
}

// The tree holds three top-level files and two nested ones. The "loop" link points back at the
// temporary root, so a walk that followed it would never end or would list files twice. Results
// are sorted before comparing because listing order is not fixed.
TEST_F(FileOperatorTest, GetAllFilesListsFilesAndRecursesOnRequest) {
    Make("a.pdf");
    Make("b.PDF");
    Make("c.txt");
    Make("sub/d.txt");
    Make("sub/deeper/e.pdf");
    fs::create_directory_symlink(dir(), fs::path(dir()) / "loop");  // never followed

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::string d = dir();
    EXPECT_EQ(sorted(op.ListAllFiles(d, false, "")),
              (std::vector<std::string>{d + "/a.pdf", d + "/b.PDF", d + "/c.txt"}));
    EXPECT_EQ(sorted(op.ListAllFiles(d + "/", true, "")),
              (std::vector<std::string>{d + "/a.pdf", d + "/b.PDF", d + "/c.txt", d + "/sub/d.txt",
                                        d + "/sub/deeper/e.pdf"}));
    // The extension filter ignores case, so b.PDF matches "pdf".
    EXPECT_EQ(sorted(op.ListAllFiles(d, false, "pdf")), (std::vector<std::string>{d + "/a.pdf", d + "/b.PDF"}));

    // GetAllFiles appends to the caller's list; a missing folder or a path to a file adds nothing
    // and keeps earlier entries.
    std::vector<std::string> list{"kept"};
    op.GetAllFiles(d + "/missing", true, "", list);
    op.GetAllFiles(d + "/c.txt", true, "", list);  // a file is no folder
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

// SaveDirectoryToList_2 collects only folders, each with a trailing slash, with parents before
// children; a/file.txt is left out.
TEST_F(FileOperatorTest, FolderListsAreDepthFirst) {
    fs::create_directories(fs::path(dir()) / "a/b/c");
    Make("a/file.txt");
    std::vector<std::string> list;
    op.SaveDirectoryToList_2(dir() + "/a", list);
    EXPECT_EQ(list, (std::vector<std::string>{dir() + "/a/b/", dir() + "/a/b/c/"}));

    fs::create_directories(fs::path(dir()) / "t/x/y/z");
    // SaveDirectoryToList numbers the nodes from 1 in depth-first order. Each Level is its
    // parent's plus one, starting from top's 1, and Father points to top or to the owning node in
    // the list. For t/x/y/z that gives x (id 1, level 2, father top) through z (id 3, father y).
    TDirectoryTree top;
    top.Path = dir() + "/t";
    top.Level = 1;
    std::vector<std::unique_ptr<TDirectoryTree>> nodes;
    op.SaveDirectoryToList(top, nodes, 0);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->Path, dir() + "/t/x");
    EXPECT_EQ(nodes[0]->Id, 1u);
    EXPECT_EQ(nodes[0]->Level, 2);
    EXPECT_EQ(nodes[0]->Father, &top);
    EXPECT_EQ(nodes[2]->Path, dir() + "/t/x/y/z");
    EXPECT_EQ(nodes[2]->Id, 3u);
    EXPECT_EQ(nodes[2]->Father, nodes[1].get());

    nodes.clear();
    // With limit 3, x (level 2) and y (level 3) are kept and z (level 4) is dropped; with 0 above,
    // the whole depth was walked.
    op.SaveDirectoryToList(top, nodes, 3);  // no deeper than level 3
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1]->Level, 3);
}

// GetPicFileNum adds to count instead of resetting it. Starting at 1, the two top-level pictures
// give 3. The recursive call adds a.png, b.JPG and sub/d.tiff to give 6, and a missing folder adds
// nothing; c.doc is never counted.
TEST_F(FileOperatorTest, PictureCountAndTypeFilter) {
    Make("a.png");
    Make("b.JPG");
    Make("c.doc");
    Make("sub/d.tiff");
    int count = 1;
    op.GetPicFileNum(dir(), false, count);
    EXPECT_EQ(count, 3);
    op.GetPicFileNum(dir(), true, count);
    EXPECT_EQ(count, 6);
    op.GetPicFileNum(dir() + "/missing", true, count);
    EXPECT_EQ(count, 6);

    std::vector<std::string> files{"/x/a.png", "/x/b.doc", "/x/c.DOCX", "/x/noext"};
    // FiltrateFile keeps only paths whose extension code is in the array, ignoring case, and drops
    // paths without an extension.
    op.FiltrateFile(TFileTypeArray{ExtToCode("doc"), ExtToCode("docx")}, files);
    EXPECT_EQ(files, (std::vector<std::string>{"/x/b.doc", "/x/c.DOCX"}));
}

// Runs against the real mount table, so it checks only general properties: root is present, the
// list is sorted, every entry ends in a slash, and every fixed drive is among all drives.
TEST(FileOperatorDrives, MountPointsAreReadyAndEndWithSlash) {
    TFileOperator op;
    const auto drives = op.GetDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_NE(std::find(drives.begin(), drives.end(), "/"), drives.end());
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
    for (const auto& d : drives) EXPECT_EQ(d.back(), '/') << d;
    for (const auto& d : op.GetDrives_Fixed()) EXPECT_NE(std::find(drives.begin(), drives.end(), d), drives.end()) << d;
    EXPECT_TRUE(op.GetVolumeInformation("/"));
    EXPECT_FALSE(op.GetVolumeInformation("/no/such/volume/"));
    EXPECT_FALSE(op.GetVolumeInformation(""));
}

}  // namespace
}  // namespace zt
