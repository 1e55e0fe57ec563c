/*
 * Checks reading and writing text files. It covers the UTF-8 check, decoding a stream with a UTF-8
 * or UTF-16LE byte order mark, loading with a size cap, saving as UTF-16LE with a mark or as raw
 * bytes, and the atomic write that sets a file's mode.
 */
#include "common/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_env.h"

namespace zt {
namespace {

std::string ReadAll(const std::string& path) {
    // Binary mode, so bytes are compared exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteRaw(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(TextFile, IsUtf8Bytes) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    // Sequences of up to three bytes are accepted, as is one cut short at the very end. A
    // four-byte lead, a stray continuation byte or a bad continuation byte fails.
    const Case cases[] = {
        {"plain", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"\xC3\xA9", true},
        {"a\xE4\xB8", true},  // cut short at the end
        {"\x80", false},
        {"\xC3(", false},
        {"\xF0\x9F\x98\x80", false},  // four-byte lead refused
        {"\xE4\x41\x80", false},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUtf8Bytes(c.bytes), c.ok);
}

TEST(TextFile, ReadStreamTextEncodings) {
    struct Case {
        std::string bytes;
        bool sniff;
        std::string expected;
    };
    // A UTF-8 mark is dropped, and a UTF-16LE mark makes the rest decode as UTF-16LE, dropping an
    // odd last byte. Marks are looked for only when the stream is at least 5 bytes.
    const Case cases[] = {
        {"\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87", false, "中文"},
        {std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), false, "中文"},
        {std::string("\xFF\xFE"
                     "a\0b\0c",
                     7),
         false, "ab"},                            // odd trailing byte dropped
        {"\xEF\xBB\xBF", false, "\xEF\xBB\xBF"},  // under 5 bytes: no BOM test
        {"abcdef", true, "abcdef"},
        {"ab\xFF"
         "cdef",
         false,
         "ab\xEF\xBF\xBD"
         "cdef"},  // invalid bytes replaced
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        // A limit of 0 reads the whole stream.
        EXPECT_EQ(ReadStreamText(in, c.sniff, 0), c.expected);
    }
    std::istringstream partial(
        "\xEF\xBB\xBF"
        "abcdef");
    // The limit counts the mark's bytes: 6 bytes read less the 3-byte mark leaves "abc".
    EXPECT_EQ(ReadStreamText(partial, false, 6), "abc");
    std::istringstream shortStream("abcdef");
    EXPECT_EQ(ReadStreamText(shortStream, false, 1000), "abcdef");
}

TEST(TextFile, LoadAndSave) {
    test::TempDir dir;
    const std::string f = dir.file("a.txt");
    // A missing file and a folder both load as "".
    EXPECT_EQ(LoadTextFile(f), "");
    EXPECT_EQ(LoadTextFile(dir.path()), "");
    SaveUnicodeTextFile(f, "[a]中[/a]\r\n");
    // 2 bytes of mark and then 10 characters of two bytes each make 22.
    EXPECT_EQ(ReadAll(f), std::string("\xFF\xFE[\0a\0]\0\x2D\x4E[\0/\0a\0]\0\r\0\n\0", 22));
    EXPECT_EQ(LoadTextFile(f), "[a]中[/a]\r\n");
    // Saving empty text leaves the old file as it was.
    SaveUnicodeTextFile(f, "");  // nothing written, old content kept
    EXPECT_EQ(LoadTextFile(f), "[a]中[/a]\r\n");
    // The ANSI save writes the bytes unchanged, and loading still finds UTF-8 text in them.
    SaveAnsiTextFile(f, "\xE4\xB8\xAD plain");
    EXPECT_EQ(ReadAll(f), "\xE4\xB8\xAD plain");
    EXPECT_EQ(LoadTextFile(f), "中 plain");
    // A missing parent folder is reported by a throw, not a false return.
    EXPECT_THROW(SaveUnicodeTextFile(dir.file("missing/x.txt"), "x"), std::system_error);
}

TEST(TextFile, LoadCapsAt64MiB) {
    test::TempDir dir;
    const std::string f = dir.file("big.txt");
    {
        std::ofstream out(f, std::ios::binary);
        const std::string block(1 << 20, 'x');
        // 64 blocks of 1 MiB, then "tail". No 't' in the result shows that the cut falls inside
        // the blocks.
        for (int i = 0; i < 64; ++i) out << block;
        out << "tail";
    }
    const std::string text = LoadTextFile(f);
    EXPECT_EQ(text.size(), kMaxTextFileBytes);
    EXPECT_EQ(text.find('t'), std::string::npos);
}

TEST(TextFile, WriteFileAtomicReplacesAndSetsMode) {
    test::TempDir dir;
    const std::string f = dir.file("s.sys");
    WriteRaw(f, "old");
    // The old content is replaced and the file is given mode 0600.
    WriteFileAtomic(f, "new content", 0600);
    EXPECT_EQ(ReadAll(f), "new content");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, 1);
    // An existing file keeps its mode through SaveUnicodeTextFile.
    SaveUnicodeTextFile(f, "x");
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zt
