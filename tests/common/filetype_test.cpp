/*
 * Tests how a file extension becomes a 32-bit code and back. Up to four lower-cased characters are
 * packed one byte each, first character in the highest byte. The file also covers the picture and
 * model code sets, icon names, the "all types" rule and MakeLocalTidyFile's record of a local
 * file.
 */
#include "common/filetype.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/hashes.h"
#include "common/tidyfile.h"
#include "temp_env.h"

namespace zt {
namespace {

TEST(FileType, Codes) {
    struct Case {
        const char* ext;
        uint32_t code;
        const char* text;
    };
    // Extensions are trimmed and lower-cased, and only the first four characters are packed;
    // unpacking "sldp" gives "sldprt" back.
    const Case cases[] = {
        {"doc", 0x646F63, "doc"},
        {"docx", 0x646F6378, "docx"},
        {" DOCX ", 0x646F6378, "docx"},
        {"sldprt", 0x736C6470, "sldprt"},
        {"sldp", 0x736C6470, "sldprt"},
        {"shtml", 0x7368746D, "shtml"},
        {"bw", 0x6277, "bw"},
        {"*", 42, "*"},
        {"", 0, ""},
        {"a b", 0x6162, "ab"},      // a blank is skipped, nothing takes its place
        {"é", 0xE9, ""},            // non-ASCII keeps its low byte; unpacking drops it
        {"x€yz", 0x78797A, "xyz"},  // 8364 and above are skipped
        {"中x", 0x78, "x"},         // U+4E2D is above 8364: skipped
        {"дx", 0x3478, "4x"},       // U+0434 keeps its low byte 0x34
        {"😀abc", 0x6162, "ab"},     // a surrogate pair is two code units, both skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtToCode(c.ext), c.code) << c.ext;
        EXPECT_EQ(ExtCodeToText(c.code), c.text) << c.ext;
    }
    // PackExtCode lower-cases as well, so "DOC" packs like "doc".
    EXPECT_EQ(PackExtCode("DOC"), 0x646F63u);
    EXPECT_EQ(PackExtCode(" doc"), 0x646F63u);  // PackExtCode itself does not trim; the blank is skipped
}

TEST(FileType, SetsAndIcons) {
    for (const char* e : {"jpeg", "jpg", "tiff", "tif", "bw", "rgba", "win", "PNG"}) {
        EXPECT_TRUE(IsPictureExtCode(ExtToCode(e))) << e;
    }
    // Unlike jpeg and tiff, jpe and webp are not in the picture set.
    for (const char* e : {"jpe", "doc", "", "webp"}) EXPECT_FALSE(IsPictureExtCode(ExtToCode(e))) << e;
    for (const char* e : {"sldprt", "sldasm", "slddrw", "step", "dwg", "easm"}) {
        EXPECT_TRUE(IsModelExtCode(ExtToCode(e))) << e;
    }
    // "stp" packs to a different code than "step", so only the four-letter form counts as a model.
    EXPECT_FALSE(IsModelExtCode(ExtToCode("stp")));
    struct Icon {
        const char* ext;
        const char* name;
    };
    const Icon icons[] = {{"docx", "IDR_IC_DOC"}, {"shtml", "IDR_IC_HTM"}, {"bas", "IDR_IC_BAS"}, {"c", "IDR_IC_C"},
                          {"cpp", "IDR_IC_CPP"},  {"exe", "IDR_IC_NONE"},  {"", "IDR_IC_NONE"}};
    for (const auto& i : icons) EXPECT_EQ(FileTypeIconName(ExtToCode(i.ext)), i.name) << i.ext;
    // The set means all types when it is empty or when its first code is 42, the code of "*"; a 42
    // in a later position does not count.
    EXPECT_TRUE(IsAllFileTypes({}));
    EXPECT_TRUE(IsAllFileTypes({42, ExtToCode("doc")}));
    EXPECT_FALSE(IsAllFileTypes({ExtToCode("doc"), 42}));
}

TEST(TidyFile, LocalRecordAndCopies) {
    test::TempDir dir;
    const std::string path = dir.file("Report.DOCX");
    std::ofstream(path) << "12345";
    TTidyFile f = MakeLocalTidyFile(path, 3);
    EXPECT_EQ(f.Size, 5);
    EXPECT_EQ(f.Kind, ExtToCode("docx"));
    // The name hash is taken over the full path, and the second argument is stored as SC.
    EXPECT_EQ(f.NameHash, static_cast<int32_t>(NameHash32(path)));
    EXPECT_EQ(f.SC, 3);
    // The modify time is a TDateTime day count, so any current file date is well above 40000.
    EXPECT_GT(f.ModifyDT, 40000.0);
    EXPECT_EQ(f.PathHash, 0);
    // The copy's string fields are independent: changing them leaves the original intact.
    TTidyFile copy = f;
    copy.Path += "x";
    copy.Summary = "changed";
    EXPECT_EQ(f.Path, path);
    EXPECT_EQ(f.Summary, "");
    // A missing file gives size -1 rather than throwing.
    EXPECT_EQ(MakeLocalTidyFile(dir.file("missing.txt")).Size, -1);
}

}  // namespace
}  // namespace zt
