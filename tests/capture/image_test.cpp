#include <gtest/gtest.h>

#include <cstring>

#include "capture/image24.h"
#include "temp_env.h"

namespace zt {
namespace {

// A picture where every pixel differs, so that any misplaced pixel shows.
TImage24 Pattern(int w, int h) {
    TImage24 img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.Set(x, y, {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 13), static_cast<uint8_t>(x ^ y)});
    return img;
}

TEST(CaptureImage, TurnsMapPixelsAndUndoEachOther) {
    const TImage24 src = Pattern(5, 3);
    const TImage24 left = RotateLeft(src);
    const TImage24 right = RotateRight(src);
    ASSERT_EQ(left.Width, 3);
    ASSERT_EQ(left.Height, 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(left.At(y, 5 - 1 - x), src.At(x, y));
            EXPECT_EQ(right.At(3 - 1 - y, x), src.At(x, y));
        }
    EXPECT_EQ(RotateRight(left), src);
    EXPECT_EQ(RotateLeft(right), src);
}

TEST(CaptureImage, StampBlendsSkipsTransparentAndClipsAtEdges) {
    TImage24 page(4, 4, {200, 100, 0});
    TImage24 mark(3, 3, {10, 10, 10});  // top left = transparent colour
    mark.Set(1, 1, {0, 200, 255});
    mark.Set(2, 2, {255, 255, 255});
    StampWatermark(page, mark, 2, 2, mark.At(0, 0), 10);
    // (1,1) of the mark lands on (3,3); (2,2) falls outside; the rest is transparent.
    EXPECT_EQ(page.At(3, 3), (TRgb{180, 110, 25}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (x != 3 || y != 3) {
                EXPECT_EQ(page.At(x, y), (TRgb{200, 100, 0})) << x << "," << y;
            }
    // A mark larger than the page and placed at a negative offset only touches the overlap.
    TImage24 small(2, 2, {0, 0, 0});
    TImage24 big(5, 5, {255, 255, 255});
    big.Set(0, 0, {1, 2, 3});
    StampWatermark(small, big, -2, -2, {1, 2, 3}, 100);
    EXPECT_EQ(small, TImage24(2, 2, {255, 255, 255}));
}

TEST(CaptureImage, PageStampGoesToItsThreePlaces) {
    TImage24 page(300, 200, {100, 100, 100});
    TImage24 mark(10, 10, {0, 0, 0});  // transparent background
    mark.Set(5, 5, {200, 200, 200});
    StampPageWatermark(page, mark);
    const TRgb hit{110, 110, 110};
    int changed = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (!(page.At(x, y) == TRgb{100, 100, 100})) ++changed;
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(page.At(55, 55), hit);                                  // (50, 50)
    EXPECT_EQ(page.At((300 - 10) / 2 + 5, (200 - 10) / 2 + 5), hit);  // centre
    EXPECT_EQ(page.At(300 - 10 - 50 + 5, 200 - 10 - 50 + 5), hit);    // 50 from the corner
}

TEST(CaptureImage, BmpAndJpegFilesRoundTrip) {
    test::TempDir dir;
    const TImage24 src = Pattern(7, 5);  // odd width: padded rows
    ASSERT_TRUE(SaveBmpFile(dir.file("a.bmp"), src));
    TImage24 back;
    ASSERT_TRUE(LoadBmpFile(dir.file("a.bmp"), back));
    EXPECT_EQ(back, src);
    ASSERT_TRUE(SaveJpegFile(dir.file("a.jpg"), src));
    TImage24 jpg;
    ASSERT_TRUE(LoadJpegFile(dir.file("a.jpg"), jpg));
    EXPECT_EQ(jpg.Width, 7);
    EXPECT_EQ(jpg.Height, 5);
    // Damaged or foreign data is refused, never read past its end.
    std::string bmp = EncodeBmp(src);
    TImage24 out;
    for (std::string bad : {std::string(), std::string("BM"), bmp.substr(0, bmp.size() - 1), std::string("PNG") + bmp})
        EXPECT_FALSE(DecodeBmp(bad, out));
    std::string huge = bmp;
    huge[18] = '\xFF', huge[19] = '\xFF', huge[20] = '\xFF', huge[21] = '\x7F';
    EXPECT_FALSE(DecodeBmp(huge, out));
}

TEST(CaptureImage, ScannerFramesOfEveryKindConvert) {
    struct Case {
        const char* what;
        TFrameFormat fmt;
        std::string data;
        TRgb first, last;
    };
    std::string gray16(4, '\0');
    const uint16_t g16[2] = {0x1234, 0xABCD};
    std::memcpy(gray16.data(), g16, 4);
    const Case cases[] = {
        {"gray 8", {TFrameKind::Gray, 8, 2, 2, 1}, std::string("\x10\xF0", 2), {16, 16, 16}, {240, 240, 240}},
        {"gray 16", {TFrameKind::Gray, 16, 4, 2, 1}, gray16, {0x12, 0x12, 0x12}, {0xAB, 0xAB, 0xAB}},
        {"colour", {TFrameKind::Rgb, 8, 6, 2, 1}, std::string("\x01\x02\x03\x04\x05\x06", 6), {1, 2, 3}, {4, 5, 6}},
        // 1 is black; the line is padded to a byte.
        {"line-art", {TFrameKind::Gray, 1, 1, 2, -1}, std::string("\x80", 1), {0, 0, 0}, {255, 255, 255}},
        // Three bits a pixel, 1 is the colour at full strength: red, then green and blue.
        {"colour 1 bit", {TFrameKind::Rgb, 1, 1, 2, 1}, std::string("\x8C", 1), {255, 0, 0}, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        TImage24 img;
        ASSERT_TRUE(ConvertFrame(c.fmt, c.data, img)) << c.what;
        EXPECT_EQ(img.Width, 2) << c.what;
        EXPECT_EQ(img.Height, 1) << c.what;
        EXPECT_EQ(img.At(0, 0), c.first) << c.what;
        EXPECT_EQ(img.At(1, 0), c.last) << c.what;
    }
    // Three passes fill one channel each.
    TImage24 img;
    ASSERT_TRUE(ConvertFrame({TFrameKind::Red, 8, 1, 1, 1}, "\x11", img));
    ASSERT_TRUE(ConvertFrame({TFrameKind::Green, 8, 1, 1, 1}, "\x22", img));
    ASSERT_TRUE(ConvertFrame({TFrameKind::Blue, 8, 1, 1, 1}, "\x33", img));
    EXPECT_EQ(img.At(0, 0), (TRgb{0x11, 0x22, 0x33}));
    // Short data and nonsense formats are refused.
    EXPECT_FALSE(ConvertFrame({TFrameKind::Rgb, 8, 6, 2, 2}, std::string(6, 'x'), img));
    EXPECT_FALSE(ConvertFrame({TFrameKind::Rgb, 12, 6, 2, 1}, std::string(6, 'x'), img));
    EXPECT_FALSE(ConvertFrame({TFrameKind::Rgb, 8, 2, 2, 1}, std::string(6, 'x'), img));
}

}  // namespace
}  // namespace zt
