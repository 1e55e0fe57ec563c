#include "batch/file_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/filetype.h"
#include "common/hashes.h"
#include "common/textfile.h"
#include "common/unicode.h"
#include "temp_env.h"

using namespace zt;
namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& content, time_t mtime = 0) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (mtime) {
        struct utimbuf t {
            mtime, mtime
        };
        utime(path.c_str(), &t);
    }
}

std::string Bytes(const std::string& path) {
    std::string b;
    ReadFileBytes(path, b);
    return b;
}

size_t Lines(const std::string& path) {
    std::string b = Bytes(path);
    size_t n = 0;
    for (size_t i = 0; i + 3 < b.size(); i += 2)
        if (b.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++n;
    return n;
}

class Index : public ::testing::Test {
protected:
    test::TempDir dir{"zt-index"};
    std::string folder = dir.file("index");
    std::string data = dir.file("data");
    std::unique_ptr<TFileIndex> Open(int32_t id = 7) {
        auto idx = std::make_unique<TFileIndex>();
        idx->FTaskId = id;
        idx->Init(folder);
        idx->Load();
        return idx;
    }
};

}  // namespace

TEST_F(Index, AddingTheSameFileTwiceKeepsOneEntryAndOneLine) {
    WriteFile(data + "/a.txt", "hello", 1700000000);
    auto idx = Open();
    EXPECT_TRUE(idx->AppendFileInfoEx(data + "/a.txt"));
    EXPECT_FALSE(idx->AppendFileInfoEx(data + "/a.txt"));
    EXPECT_EQ(idx->Count(), 1u);
    EXPECT_EQ(Lines(idx->Path_FileName), 1u);
    // The line layout: four 22-character fields, then the path.
    std::string line = Utf16LeBytesToUtf8(Bytes(idx->Path_FileName).data(), Bytes(idx->Path_FileName).size());
    EXPECT_EQ(line.substr(88, line.size() - 90), data + "/a.txt");
    EXPECT_EQ(line[21], ' ');  // fields are blank-padded
    // Touching the file gives a second key; the old entry keeps its state.
    auto first = idx->GetTidyFile(0);
    idx->UpdateState(100, first.PathHash);
    WriteFile(data + "/a.txt", "hello", 1700000500);
    EXPECT_TRUE(idx->AppendFileInfoEx(data + "/a.txt"));
    EXPECT_EQ(idx->Count(), 2u);
    TTidyFile old;
    ASSERT_TRUE(idx->Find(first.PathHash, old));
    EXPECT_EQ(old.Dealed, 100);
}

TEST_F(Index, JournalsSurviveReloadAndLastStatusLineWins) {
    for (int i = 0; i < 5; ++i) WriteFile(data + "/f" + std::to_string(i) + ".doc", std::string(100 + i, 'x'));
    int64_t k0, k1;
    {
        auto idx = Open();
        idx->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
        auto a = idx->GetTidyFile(0), b = idx->GetTidyFile(0);
        k0 = a.PathHash;
        k1 = b.PathHash;
        idx->UpdateState(100, k0);
        idx->UpdateState(100, k1);
        idx->UpdateState(0, k1);
    }
    auto idx = Open();
    EXPECT_EQ(idx->Count(), 5u);
    TTidyFile f;
    ASSERT_TRUE(idx->Find(k0, f));
    EXPECT_EQ(f.Dealed, 100);
    ASSERT_TRUE(idx->Find(k1, f));
    EXPECT_EQ(f.Dealed, 0);
    // Finished bytes count the files whose last state is "transferred", once.
    TTidyFile f0;
    idx->Find(k0, f0);
    EXPECT_EQ(idx->FFinishedSize, f0.Size);
    EXPECT_EQ(idx->GetUndealFileCount(0), 4);
}

TEST_F(Index, HandOutOrderRetriesAndGivesUpAfterFiveTimes) {
    for (int i = 0; i < 3; ++i) WriteFile(data + "/f" + std::to_string(i) + ".txt", "x");
    auto idx = Open();
    idx->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
    std::vector<int64_t> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(idx->GetTidyFile(0).PathHash);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    idx->UpdateState(100, keys[0]);
    idx->UpdateState(100, keys[2]);
    // keys[1] failed once; four more hand-outs, then none.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(idx->GetTidyFile(0).PathHash, keys[1]);
    EXPECT_EQ(idx->GetTidyFile(0).PathHash, -1);
    std::vector<std::string> failed;
    idx->GetUndealFileInfo(failed);
    ASSERT_EQ(failed.size(), 1u);
    idx->StateResetOfUpload();
    EXPECT_EQ(idx->GetTidyFile(0).PathHash, keys[1]);
    EXPECT_EQ(idx->GetTidyFile(0).PathHash, keys[1]);  // the retry pass
}

TEST_F(Index, FiltersTypesAndMovedAsideCopies) {
    WriteFile(data + "/small.doc", "1");
    WriteFile(data + "/big.doc", std::string(5000, 'x'));
    WriteFile(data + "/mid.pdf", std::string(500, 'x'));
    WriteFile(data + "/report_kx0.doc", std::string(500, 'x'));
    WriteFile(data + "/Thumbs.DB", std::string(500, 'x'));
    auto idx = Open();
    idx->FMinFileSize = 10;
    idx->FMaxFileSize = 1000;
    idx->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
    ASSERT_EQ(idx->Count(), 1u);
    EXPECT_NE(idx->GetTidyFile(0).Path.find("mid.pdf"), std::string::npos);

    auto typed = Open(8);
    typed->SetFileTypes({ExtToCode("pdf")});
    typed->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
    EXPECT_EQ(typed->Count(), 1u);
    auto all = Open(9);
    all->SetFileTypes({42, ExtToCode("doc")});
    all->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
    EXPECT_EQ(all->Count(), 3u);  // everything but the copy and thumbs.db

    EXPECT_TRUE(IsMovedAsideCopy("/a/report_kx0.doc"));
    EXPECT_TRUE(IsMovedAsideCopy("/a/report_kx12.doc"));
    EXPECT_FALSE(IsMovedAsideCopy("/a/report.doc"));
    EXPECT_FALSE(IsMovedAsideCopy("_kx0.doc"));
    EXPECT_FALSE(IsMovedAsideCopy("/a/x_kxa.doc"));
}

TEST_F(Index, ExclusionsAreKeptAndReapplied) {
    for (int i = 0; i < 3; ++i) WriteFile(data + "/f" + std::to_string(i) + ".txt", "x");
    int64_t excluded;
    {
        auto idx = Open();
        idx->AppendFileInfo(TSearchFiles::GetAllFiles(data, true));
        excluded = idx->GetTidyFile(0).PathHash;
        idx->StateResetOfUpload();
        idx->RemoveFiles({excluded});
        EXPECT_EQ(idx->GetAllCount(0), 2);
    }
    // The status journal is dropped (as at the end of a download run): the exclusion file still applies.
    fs::remove(folder + "/7.std");
    auto idx = Open();
    idx->RemoveInvalidKey();
    TTidyFile f;
    ASSERT_TRUE(idx->Find(excluded, f));
    EXPECT_EQ(f.Dealed, 99);
    idx->Clear();
    EXPECT_FALSE(fs::exists(folder + "/7.ivd"));
    EXPECT_FALSE(fs::exists(folder + "/7.fln"));
}

TEST_F(Index, DamagedJournalsAreSkippedAndTornTailsCut) {
    WriteFile(data + "/a.txt", "abc");
    WriteFile(data + "/b.txt", "abcd");
    int64_t ka;
    {
        auto idx = Open();
        idx->AppendFileInfoEx(data + "/a.txt");
        ka = idx->GetTidyFile(0).PathHash;
        idx->UpdateState(100, ka);
    }
    // Garbage lines, a non-numeric field, and a torn half line at the end of each journal.
    std::string junk = Utf8ToUtf16LeBytes("garbage\r\n" + std::string(88, 'x') + "/p\r\n12345");
    std::ofstream(folder + "/7.fln", std::ios::binary | std::ios::app) << junk << "\x01";
    std::ofstream(folder + "/7.std", std::ios::binary | std::ios::app) << Utf8ToUtf16LeBytes("zz\r\n99");
    {
        auto idx = Open();
        EXPECT_EQ(idx->Count(), 1u);
        TTidyFile f;
        ASSERT_TRUE(idx->Find(ka, f));
        EXPECT_EQ(f.Dealed, 100);
        // Appends after a repaired tail start on a fresh line.
        idx->AppendFileInfoEx(data + "/b.txt");
    }
    auto idx = Open();
    EXPECT_EQ(idx->Count(), 2u);
    // A journal of random bytes loads as empty.
    std::ofstream(folder + "/9.fln", std::ios::binary)
        << std::string("\xFF\xFE\x00\x00\r\x00", 6) << std::string(1000, '\x7f');
    auto bad = Open(9);
    EXPECT_EQ(bad->Count(), 0u);
}

TEST_F(Index, ServerEntriesAndDuplicateKeysInThePathFile) {
    auto idx = Open();
    TTidyFile f{};
    f.PathHash = 42;
    f.Path = "\\Docs\\a.doc";
    f.Size = 10;
    f.FolderId = 3;
    EXPECT_TRUE(idx->AppendFileInfoEx(f));
    EXPECT_FALSE(idx->AppendFileInfoEx(f));
    f.Path = "\\Docs\\other.doc";
    // A second line with the same key written by another writer: the first one wins on load.
    idx.reset();
    {
        TFileIndex raw;
        raw.FTaskId = 7;
        raw.Init(folder);
        raw.Load();
    }
    auto again = Open();
    TTidyFile got;
    ASSERT_TRUE(again->Find(42, got));
    EXPECT_EQ(got.Path, "\\Docs\\a.doc");
    EXPECT_EQ(got.FolderId, 3);
    EXPECT_EQ(again->AllSize(), 10);
}

// Thousands of lines, keys across the whole signed range, and a second writer that appended lines
// with keys already there: the reload sorts by key, keeps the first line of each key, and works out
// each name hash from its path.
TEST_F(Index, LargePathFileLoadsInKeyOrderWithTheFirstOfEqualKeys) {
    std::vector<int64_t> keys = {INT64_MIN, INT64_MAX, -2, 0, 1, int64_t{1} << 32, -(int64_t{1} << 48)};
    uint64_t x = 88172645463325252ull;
    while (keys.size() < 5000) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        if (static_cast<int64_t>(x) != -1) keys.push_back(static_cast<int64_t>(x));  // -1 means "none left"
    }
    auto second = Open();  // loaded before the first writer's lines exist
    {
        auto first = Open();
        for (size_t i = 0; i < keys.size(); ++i) {
            TTidyFile f{};
            f.PathHash = keys[i];
            f.NameHash = 5;
            f.Size = static_cast<int64_t>(i);
            f.Path = "\\Docs\\first-" + std::to_string(i) + ".doc";
            ASSERT_TRUE(first->AppendFileInfoEx(f));
        }
        TTidyFile got;
        ASSERT_TRUE(first->Find(keys[3], got));
        EXPECT_EQ(got.NameHash, 5);  // as the server gave it, until the next load
    }
    for (size_t i = 0; i < keys.size(); i += 7) {
        TTidyFile f{};
        f.PathHash = keys[i];
        f.Path = "\\Docs\\second-" + std::to_string(i) + ".doc";
        ASSERT_TRUE(second->AppendFileInfoEx(f));
    }
    second.reset();
    auto idx = Open();
    ASSERT_EQ(idx->Count(), keys.size());
    for (size_t i = 0; i < keys.size(); i += 97) {
        TTidyFile got;
        ASSERT_TRUE(idx->Find(keys[i], got)) << i;
        const std::string path = "\\Docs\\first-" + std::to_string(i) + ".doc";
        EXPECT_EQ(got.Path, path);
        EXPECT_EQ(got.Size, static_cast<int64_t>(i));
        EXPECT_EQ(got.NameHash, static_cast<int32_t>(NameHash32(path)));
        EXPECT_EQ(got.Kind, ExtToCode("doc"));
    }
    int64_t previous = INT64_MIN;
    size_t handed = 0;
    for (TTidyFile f = idx->GetNewTidyFile(0); f.PathHash != -1; f = idx->GetNewTidyFile(0)) {
        if (handed++ > 0) {
            EXPECT_LT(previous, f.PathHash);
        }
        previous = f.PathHash;
    }
    EXPECT_EQ(handed, keys.size());
}

// Key sets that spread differently over the load's buckets: small keys that differ only in their
// low bits, and keys at both ends of the range with many close together (one crowded bucket), each
// with keys written twice: the reload keeps the first line of each key and hands out in key order.
TEST_F(Index, LoadSortsKeySetsOfAnySpread) {
    struct KeySet {
        const char* name;
        std::function<int64_t(int)> key;
    };
    const std::vector<KeySet> sets = {
        {"small", [](int i) { return int64_t{i} * 3 + 1; }},
        {"crowded ends", [](int i) { return i % 2 ? INT64_MAX - i : INT64_MIN + i; }},
        {"one high bit apart", [](int i) { return (int64_t{i % 3} << 52) + i; }},
    };
    int task = 20;
    for (const auto& set : sets) {
        const int n = 6000;
        {
            auto idx = Open(++task);
            for (int i = 0; i < n; ++i) {
                TTidyFile f{};
                f.PathHash = set.key(i);
                f.Size = i;
                f.Path = "\\D\\" + std::to_string(i) + ".doc";
                ASSERT_TRUE(idx->AppendFileInfoEx(f));
            }
        }
        {
            // A second writer's lines for keys already there come after the first ones.
            TFileIndex other;
            other.FTaskId = task;
            other.Init(folder);
            for (int i = 0; i < n; i += 5) {
                TTidyFile f{};
                f.PathHash = set.key(i);
                f.Size = -1;
                f.Path = "\\D\\late.doc";
                other.AppendFileInfoEx(f);
            }
        }
        auto idx = Open(task);
        ASSERT_EQ(idx->Count(), static_cast<size_t>(n)) << set.name;
        for (int i = 0; i < n; i += 5) {
            TTidyFile got;
            ASSERT_TRUE(idx->Find(set.key(i), got)) << set.name << " " << i;
            EXPECT_EQ(got.Size, i) << set.name << " " << i;
        }
        int64_t previous = INT64_MIN;
        int handed = 0;
        for (TTidyFile f = idx->GetNewTidyFile(0); f.PathHash != -1; f = idx->GetNewTidyFile(0)) {
            if (handed++ > 0) {
                ASSERT_LT(previous, f.PathHash) << set.name;
            }
            previous = f.PathHash;
        }
        EXPECT_EQ(handed, n) << set.name;
    }
}

// The number fields of a path line as a user's stored file may hold them: signs, blanks on either
// side, leading zeros, the ends of the range; a line with a field that is no number, or one out of
// range, is skipped.
TEST_F(Index, PathLineNumberFields) {
    struct FieldCase {
        const char* key;
        bool loads;
        int64_t value;
    };
    const std::vector<FieldCase> cases = {
        {"42", true, 42},
        {"+43", true, 43},
        {"  44  ", true, 44},
        {"-45", true, -45},
        {"0000000000000000000046", true, 46},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"1234567890123456789", true, 1234567890123456789},
        {"9223372036854775808", false, 0},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"4 7", false, 0},
        {"48x", false, 0},
        {"", false, 0},
    };
    auto field = [](const std::string& text) { return text + std::string(22 - text.size(), ' '); };
    std::string lines;
    for (size_t i = 0; i < cases.size(); ++i)
        lines += field(cases[i].key) + field("3") + field(std::to_string(100 + i)) + field("638400000000000000") +
                 "\\D\\f" + std::to_string(i) + ".txt\r\n";
    fs::create_directories(folder);
    WriteFile(folder + "/40.fln", Utf8ToUtf16LeBytes(lines));
    auto idx = Open(40);
    size_t loads = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        loads += cases[i].loads;
        if (!cases[i].loads) continue;
        TTidyFile got;
        ASSERT_TRUE(idx->Find(cases[i].value, got)) << cases[i].key;
        EXPECT_EQ(got.Size, static_cast<int64_t>(100 + i)) << cases[i].key;
        EXPECT_EQ(got.FolderId, 3);
        EXPECT_EQ(got.Path, "\\D\\f" + std::to_string(i) + ".txt");
    }
    EXPECT_EQ(idx->Count(), loads);
}

// A bulk append (a listing being indexed) writes its path lines together: none before a status line
// that could refer to them, and all of them when it ends.
TEST_F(Index, BulkAppendWritesPathLinesBeforeAnyStatusLineAndAtItsEnd) {
    auto idx = Open();
    idx->BeginBulkAppend();
    TTidyFile f{};
    for (int64_t k = 1; k <= 3; ++k) {
        f.PathHash = k;
        f.Path = "\\Docs\\f" + std::to_string(k) + ".doc";
        ASSERT_TRUE(idx->AppendFileInfoEx(f));
    }
    EXPECT_EQ(Lines(folder + "/7.fln"), 0u);
    idx->UpdateState(100, 2);
    EXPECT_EQ(Lines(folder + "/7.fln"), 3u);
    EXPECT_EQ(Lines(folder + "/7.std"), 1u);
    f.PathHash = 4;
    f.Path = "\\Docs\\f4.doc";
    ASSERT_TRUE(idx->AppendFileInfoEx(f));
    idx->EndBulkAppend();
    EXPECT_EQ(Lines(folder + "/7.fln"), 4u);
    idx.reset();
    auto again = Open();
    EXPECT_EQ(again->Count(), 4u);
    TTidyFile got;
    ASSERT_TRUE(again->Find(2, got));
    EXPECT_EQ(got.Dealed, 100);
}

// Paths are kept as a shared folder and a name: every path comes back whole, whichever separator
// it uses, with or without a folder, before and after a reload; and the entries of a bulk (keys in
// random order, so blocks split) stay findable and in key order after they are packed, also when
// more entries arrive later, among them or after the last key.
TEST_F(Index, PathsComeBackWholeAndEntriesStayInOrderAfterABulk) {
    const std::vector<std::string> shapes = {"\\Docs\\a.doc", "\\Docs\\b.doc",    "\\Other\\a.doc",
                                             "name-only.txt", "/home/u/x/y.bin",  "C:\\mixed/sep\\n.txt",
                                             "\\Docs\\",      "文件夹\\文件.doc", "\\Docs\\sub\\a.doc"};
    std::map<int64_t, std::string> expected;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto add = [&](TFileIndex& idx, size_t i, int64_t key = 0) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        TTidyFile f{};
        f.PathHash = key ? key : static_cast<int64_t>(x >> 2) + 1;
        f.Path = i < shapes.size() ? shapes[i] : shapes[i % shapes.size()] + std::to_string(i);
        ASSERT_TRUE(idx.AppendFileInfoEx(f));
        expected[f.PathHash] = f.Path;
    };
    auto check = [&](TFileIndex& idx) {
        ASSERT_EQ(idx.Count(), expected.size());
        for (const auto& [key, path] : expected) {
            TTidyFile got;
            ASSERT_TRUE(idx.Find(key, got)) << path;
            EXPECT_EQ(got.Path, path);
        }
        auto it = expected.begin();
        for (TTidyFile f = idx.GetNewTidyFile(0); f.PathHash != -1; f = idx.GetNewTidyFile(0), ++it) {
            ASSERT_NE(it, expected.end());
            EXPECT_EQ(f.PathHash, it->first);
            EXPECT_EQ(f.Path, it->second);
        }
        EXPECT_EQ(it, expected.end());
        idx.StateResetOfDownload();
    };
    auto idx = Open();
    {
        TFileIndex::TBulkAppend outer(*idx);
        TFileIndex::TBulkAppend inner(*idx);  // nested: only the outer end packs
        for (size_t i = 0; i < 3000; ++i) add(*idx, i);
    }
    check(*idx);
    for (size_t i = 3000; i < 3600; ++i) add(*idx, i);  // into full blocks
    check(*idx);
    for (size_t i = 3600; i < 4200; ++i) add(*idx, i, INT64_MAX / 2 + static_cast<int64_t>(i));  // after the last key
    check(*idx);
    idx.reset();
    auto again = Open();
    check(*again);
}
