// The file manager's rules that need no server: drops, preview choice, paths, sorting, the file
// list window's rows and search, progress figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/datetime.h"
#include "common/language.h"
#include "common/tagtext.h"
#include "files/file_manager.h"
#include "files/file_transfers.h"
#include "files/file_view.h"
#include "temp_env.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since the stream does not make missing directories, then
// writes `bytes` copies of 'x'; the default of one byte gives every test file some content, and
// the temporary stream is closed at the end of the statement.
void Touch(const std::string& path, size_t bytes = 1) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, 'x');
}

// Twelve paths are one more than needed to pass the limit: the question must list f1 to f10, each
// on its own CRLF line indented by two spaces, then a "......" line, and leave out f11 and f12.
TEST(FileDrop, QuestionListsTenLinesThenDots) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 12; ++i) paths.push_back("/d/f" + std::to_string(i) + ".txt");
    std::string q = DropQuestion("Upload:", paths);
    // rfind with start 0 returning 0 is a prefix test: the caption comes first, straight followed
    // by the first path.
    EXPECT_EQ(q.rfind("Upload:\r\n  /d/f1.txt\r\n", 0), 0u);
    EXPECT_NE(q.find("\r\n  /d/f10.txt\r\n  ......"), std::string::npos) << q;
    EXPECT_EQ(q.find("f11"), std::string::npos);
    // Ten or fewer: no dots.
    paths.resize(10);
    // Exactly ten paths must give no dots line, so the dots appear only when there are more than
    // ten.
    EXPECT_EQ(DropQuestion("U", paths).find("......"), std::string::npos);
}

TEST(FileDrop, FoldersFirstBaseFolderAndExpansion) {
    test::TempDir dir;
    std::string d = dir.path();
    Touch(d + "/a.txt");
    Touch(d + "/pack/x.txt");
    Touch(d + "/pack/sub/y.txt");
    // The folder "pack" was dropped second but must come first; the file follows it.
    auto ordered = OrderDroppedPaths({d + "/a.txt", d + "/pack"});
    ASSERT_EQ(ordered, (std::vector<std::string>{d + "/pack", d + "/a.txt"}));
    // The base folder is the parent of the dropped entry with a trailing slash, whether or not the
    // entry ends in a slash.
    EXPECT_EQ(DropBaseFolder(d + "/pack/"), d + "/");
    EXPECT_EQ(DropBaseFolder(d + "/pack"), d + "/");
    // The expected order is exact: inside "pack", the file in the deeper sub-folder comes before
    // the folder's own file, and the loose file "a.txt" stays last, after its folder.
    auto files = ExpandDroppedFolders(ordered);
    EXPECT_EQ(files, (std::vector<std::string>{d + "/pack/sub/y.txt", d + "/pack/x.txt", d + "/a.txt"}));
    // The sub-folder each file goes to, below the base folder.
    EXPECT_EQ(UploadSubFolderName(d + "/", files[0]), "pack/sub/");
    // A file lying straight in the base folder has an empty sub-folder name, so it goes into the
    // target folder itself.
    EXPECT_EQ(UploadSubFolderName(d + "/", files[2]), "");
    // The shown path is the part below the base folder with "../" in front; when the base is not a
    // prefix of the file, the full path is shown as it is.
    EXPECT_EQ(UploadShownPath(d + "/", files[1]), "../pack/x.txt");
    EXPECT_EQ(UploadShownPath("/elsewhere/", files[1]), files[1]);
}

// The base "/Data/" still matches "/data/x/f.txt" and gives "x/"; a file outside the base, or an
// empty base, gives "".
TEST(FileDrop, SubFolderNameIgnoresCaseOfBase) {
    struct Case {
        const char* base;
        const char* file;
        const char* sub;
    } cases[] = {
        {"/Data/", "/data/x/f.txt", "x/"},
        {"/data/", "/data/f.txt", ""},
        {"/data/", "/other/f.txt", ""},
        {"", "/data/f.txt", ""},
    };
    // The base and file are streamed into the failure message so that a failing case can be told
    // apart in the loop.
    for (const auto& c : cases) EXPECT_EQ(UploadSubFolderName(c.base, c.file), c.sub) << c.base << " " << c.file;
}

// An ".eml" file is handed to the client: the hand-off file is the config folder plus
// "WebCmd.txt", and the tag text carries the key, version -1, the name and the read-only
// parameters.
TEST(FilePreview, ClientTypesHandOffOthersOpenThePage) {
    TPreviewChoice eml = ChoosePreview(1007, "mail.eml", "http://h:1", "/cfg/", "TOK");
    EXPECT_TRUE(eml.HandOff);
    EXPECT_EQ(eml.HandOffFile, "/cfg/WebCmd.txt");
    EXPECT_EQ(eml.HandOffText,
              "[code]13[/code][cmd][filekey]1007[/filekey][filever]-1[/filever][filename]mail.eml[/filename]"
              "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]");
    // A ".docx" file is not handed off; its URL is the server base plus a previewopen query, with
    // the token "T+K" percent-encoded as "T%2BK", because a bare '+' reads as a space in a query
    // string.
    TPreviewChoice docx = ChoosePreview(1008, "a.docx", "http://h:1", "/cfg/", "T+K");
    EXPECT_FALSE(docx.HandOff);
    EXPECT_EQ(docx.Url, "http://h:1/previewopen?st=c&extopr=core&filekey=1008&uid=T%2BK&c=2");
    // Compared exactly: an upper-case extension is not the client's.
    EXPECT_FALSE(ChoosePreview(1, "A.EML", "u", "/c/", "t").HandOff);
}

// Doubled separators collapse, backslashes become forward slashes, and a trailing slash is added;
// "/w/" is already normal and comes back unchanged.
TEST(FileDownloadPath, NormalisedAndProposed) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/work//docs", "/work/docs/"}, {"C:\\work\\\\docs\\", "C:/work/docs/"}, {"/w/", "/w/"}};
    for (const auto& c : cases) EXPECT_EQ(NormalizeDownloadPath(c.in), c.out) << c.in;
    // The proposal is the root plus the folder part of the server path: the trailing "notes.txt"
    // is stripped, leaving "Demo User/My Documents/". An empty server path leaves only the root.
    EXPECT_EQ(ProposeDownloadPath("/root/", "Demo User/My Documents/notes.txt", "notes.txt"),
              "/root/Demo User/My Documents/");
    EXPECT_EQ(ProposeDownloadPath("/root/", "", "notes.txt"), "/root/");
    // A server path never climbs out of the working root.
    EXPECT_EQ(ProposeDownloadPath("/root", "../../etc/x", "y"), "/root/etc/x/");
    EXPECT_EQ(ProposeDownloadPath("/root", "a\\..\\..\\etc/y", "y"), "/root/a/etc/");
}

// Shows nothing and declines each question: YesNo always answers false and Ask always answers Ok,
// so any path that needs a yes stops.
struct NullPrompter : Prompter {
    void Info(const std::string&, const std::string&) override {}
    void Error(const std::string&, const std::string&) override {}
    bool YesNo(const std::string&, const std::string&) override { return false; }
    Answer Ask(const std::string&, const std::string&, const std::vector<Answer>&) override { return Answer::Ok; }
};

// As text, the sizes "10", "9" and "100" would sort as 10, 100, 9; as numbers they give 9, 10,
// 100, which is rows "a", "b", "c".
TEST(FileList, SizeSortsAsNumbersBothWays) {
    test::TempHome home;
    NullPrompter prompter;
    TFileMagCore core(prompter, HSL_ENG);
    core.List = {{"b", {"", "10", "t", "1", "0"}}, {"a", {"", "9", "t", "2", "0"}}, {"c", {"", "100", "t", "3", "0"}}};
    // Checked runs parallel to List: only row "a", second here, is ticked.
    core.Checked = {0, 1, 0};
    auto names = [&] {
        std::string s;
        for (auto& r : core.List) s += r.Caption;
        return s;
    };
    // The first click on a column sorts ascending and returns the ascending arrow; a second click
    // on the same column reverses the order and returns the descending one.
    EXPECT_EQ(core.SortColumn(2), kArrowAscending);
    EXPECT_EQ(names(), "abc");
    EXPECT_EQ(core.Checked, (std::vector<char>{1, 0, 0}));  // the check boxes move with their rows
    EXPECT_EQ(core.SortColumn(2), kArrowDescending);
    EXPECT_EQ(names(), "cba");
    // A click on column 0 sorts by caption ascending but returns 0, which means no arrow.
    EXPECT_EQ(core.SortColumn(0), 0);  // no arrow on the name column
    EXPECT_EQ(names(), "abc");
}

// Every column sorts as FileRowLess orders two rows, both ways, rows with equal keys keeping their
// order (a short row, without the column, sorts as empty text; long texts by all their bytes).
TEST(FileList, EveryColumnSortsAsTheRowOrderBothWaysAndStably) {
    test::TempHome home;
    NullPrompter prompter;
    const TListItems rows = {
        {"b.txt", {"bob", "10", "2026-01-02 00:00:00", "7", "0"}},
        {"a.txt", {"", "9", "2026-01-01 00:00:00", "8", "0"}},
        {"B.txt", {"bob", "x", "2026-01-02 00:00:00", "10", "0"}},
        {"c", {"", "", "", "11", "1"}},
        {"a.txt", {"amy", "100"}},
        {"d", {}},
        // Long texts alike in their first bytes.
        {"quarterly report of the northern region 2", {"bob", "10"}},
        {"quarterly report of the northern region 10", {"bob", "10"}},
        {"quarterly report of the northern region", {"", "-5"}},
    };
    // Column 0 is the caption and the others read the sub-items; the row "d" has no sub-items at
    // all, so it is the short row in every column.
    for (int column = 0; column <= 5; ++column) {
        SCOPED_TRACE(column);
        TFileMagCore core(prompter, HSL_ENG);
        for (bool down : {false, true}) {
            // The row order expected, by the first caption and the position (the tick follows it).
            std::vector<size_t> order(rows.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return down ? FileRowLess(rows[b], rows[a], column) : FileRowLess(rows[a], rows[b], column);
            });
            core.List = rows;
            core.Checked.assign(rows.size(), 0);
            // Each tick holds its row's starting position plus one, so after the sort each tick
            // shows which row it belonged to, and shows that Checked moved with List.
            for (size_t i = 0; i < rows.size(); ++i) core.Checked[i] = static_cast<char>(i + 1);
            // FLastIndex set to the same column makes SortColumn take the click as a second click
            // and sort down; -1 means no column was clicked before, so it sorts up.
            core.FLastIndex = down ? column : -1;
            core.SortColumn(column);
            for (size_t i = 0; i < order.size(); ++i) {
                EXPECT_EQ(core.Checked[i], static_cast<char>(order[i] + 1)) << "row " << i << (down ? " down" : " up");
                // Captions alone could not tell the rows apart, since "a.txt" appears twice; the
                // tick check above does that.
                EXPECT_EQ(core.List[i].Caption, rows[order[i]].Caption);
            }
        }
    }
}

TEST(FileView, FolderFilesParsedWithDefaults) {
    TDateTime now = EncodeDateTime(2026, 1, 2, 3, 4, 5);
    // Each File element carries Size, DT, Kind and Id attributes, and its text is the server path,
    // folder and name together.
    auto files = ParseFolderFiles(
        "<Files><File Size=\"2048\" DT=\"2024-01-01 00:00:00\" Kind=\"7633012\" Id=\"1001\">My Documents/notes.txt"
        "</File><File Size=\"x\" DT=\"bad\" Id=\"1002\">a/b.pdf</File></Files>",
        now);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Size, 2048);
    EXPECT_EQ(DateTimeToText(files[0].DT), "2024-01-01 00:00:00");
    EXPECT_EQ(files[0].Kind, 7633012u);
    EXPECT_EQ(files[0].Id, 1001);
    EXPECT_EQ(files[0].Text, "My Documents/notes.txt");
    // A size that is not a number becomes 0, and an unreadable DT takes the `now` passed in. Empty
    // input gives no files, and cut-off XML throws runtime_error.
    EXPECT_EQ(files[1].Size, 0);
    EXPECT_EQ(files[1].DT, now);  // malformed time: now
    EXPECT_TRUE(ParseFolderFiles("", now).empty());
    EXPECT_THROW(ParseFolderFiles("<Files><File", now), std::runtime_error);

    TFileViewCore view(HSL_ENG);
    view.AddServerFiles(files);
    // The server path is split at its last slash: the name "notes.txt", and the folder part "My
    // Documents/" with its slash kept.
    EXPECT_EQ(view.Rows[0].Name, "notes.txt");
    EXPECT_EQ(view.Rows[0].SourcePath, "My Documents/");
    EXPECT_EQ(view.Rows[0].SizeKB, "3");
    EXPECT_EQ(view.Rows[0].Icon, 2);
    EXPECT_EQ(view.Rows[1].Icon, 8);
    // The counter text counts the rows added: two here.
    EXPECT_EQ(view.Counter(), "Total files:2");
}

// The "All" box reads the rows and a click on it ticks all unless all are ticked.
TEST(FileView, AllBoxFollowsTheRows) {
    using T = TFileViewCore::TTicked;
    // The expected reading of the "All" box for a set of row ticks, and the tick each row must
    // have after one click.
    struct Case {
        std::vector<bool> ticks;
        T reads;
        bool afterClick;
    };
    // With no rows the box reads All, so a click clears the rows; there are none, so the loop
    // checks nothing.
    for (const Case& c : {Case{{true, true, true}, T::All, false}, Case{{true, false, true}, T::Some, true},
                          Case{{false, false}, T::None, true}, Case{{}, T::All, false}}) {
        TFileViewCore view(HSL_ENG);
        for (bool t : c.ticks) {
            TFileViewRow r;
            r.Checked = t;
            view.Rows.push_back(r);
        }
        EXPECT_EQ(view.Ticked(), c.reads) << c.ticks.size();
        view.ToggleAll();
        for (const auto& r : view.Rows) EXPECT_EQ(r.Checked, c.afterClick);
    }
}

TEST(FileView, SearchChecksMatchesAndTaskRowsShowTheirState) {
    // HSL_CN gives the Chinese status texts. A done file is shown ticked, an excluded one unticked
    // and the open one ticked.
    TFileViewCore view(HSL_CN);
    TTidyFile done, excluded, open;
    done.Path = "/a/Report.PDF", done.Dealed = DEALED_DONE, done.PathHash = 1;
    excluded.Path = "/a/old.txt", excluded.Dealed = DEALED_EXCLUDED, excluded.PathHash = 2;
    open.Path = "/a/new report.txt", open.PathHash = 3;
    view.AddTaskFiles({done, excluded, open});
    EXPECT_EQ(view.Rows[0].Status, "已完成");
    EXPECT_TRUE(view.Rows[0].Checked);
    EXPECT_EQ(view.Rows[1].Status, "已删除");
    EXPECT_FALSE(view.Rows[1].Checked);
    // The unselected keys are the PathHash values of the unticked rows: only the excluded file's
    // 2.
    EXPECT_EQ(view.UnselectedKeys(), (std::vector<int64_t>{2}));
    // A search text equal to the prompt, or made only of spaces, returns false and leaves the
    // ticks as they were.
    EXPECT_FALSE(view.Search("输入文件名称"));  // the prompt is no search
    EXPECT_FALSE(view.Search("   "));
    // The spaces around the text are trimmed and the match ignores case, so "Report.PDF" and "new
    // report.txt" are ticked and "old.txt" stays unticked.
    EXPECT_TRUE(view.Search(" report "));
    EXPECT_TRUE(view.Rows[0].Checked);
    EXPECT_FALSE(view.Rows[1].Checked);
    EXPECT_TRUE(view.Rows[2].Checked);
    // Sorting ignores case; the second click reverses.
    view.SortColumn(0);
    EXPECT_EQ(view.Rows[0].Name, "new report.txt");
    view.SortColumn(0);
    EXPECT_EQ(view.Rows[0].Name, "Report.PDF");
}

TEST(FileProgress, MaximumSetOnceLabelInKilobytes) {
    TProgressView p;
    // The first call sets Max from its total. For 100 KiB in all and nothing done yet, Max is 102
    // and Pos is 1.
    p.Update(100 * 1024, 0);
    EXPECT_EQ(p.Max, 102);
    EXPECT_EQ(p.Pos, 1);
    // Max stays 102 even though the total is now 200 KiB; with 50 KiB done, Pos is 51 and the
    // label reads "51/201K".
    p.Update(200 * 1024, 50 * 1024);
    EXPECT_EQ(p.Max, 102);
    EXPECT_EQ(p.Pos, 51);
    EXPECT_EQ(p.Label, "51/201K");
}

}  // namespace
}  // namespace zt
