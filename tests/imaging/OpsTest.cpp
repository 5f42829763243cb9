/*
 * Runs the functions in ops on small synthetic pictures whose sizes and pixels can be worked out
 * by hand, and checks how they succeed and how they fail. Operations that build a new image are
 * judged by the result's size, by where the pixels land and by the source staying as it was, while
 * in-place ones are judged by the changed image itself. Both kinds report a failure through a
 * Problem passed by reference, whose reason the failure messages print. The last test covers the
 * raw BGR row functions, which take a start position and a pixel count and refuse runs that leave
 * the image.
 */
#include "TestSupport.h"
#include "imaging/MagickOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace lumora {
namespace {

using test::Rgb;

// A 40 x 30 picture, red on the top half and blue below, with a white pixel at
// the top-left corner so mirrors and turns can be told apart.
ImagePtr Sample() {
    return test::MakeImage(40, 30, [](int x, int y) {
        if (x == 0 && y == 0)
            return Rgb{255, 255, 255};
        return y < 15 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
}

// One row of the size table. The operation is held in a std::function because two of the lambdas
// capture a rectangle from the test, so they could not share a plain function pointer type with
// the rest.
struct ReplacingCase {
    const char* name;
    std::function<ImagePtr(const Image*, Problem&)> op;
    std::size_t columns, rows;
};

TEST(MagickOps, ReplacingOperationsReturnNewImagesOfTheRightSize) {
    // RectangleInfo lists width, height, x, y. The border adds 45 on both sides, so 40 x 30
    // becomes 40 + 90 = 130 by 30 + 90 = 120; the crop takes 10 x 6 pixels starting at (5, 4). Of
    // the others, a quarter turn swaps the sides to 30 x 40, and a wave of amplitude 2 adds twice
    // that in height, 30 + 4 = 34.
    const RectangleInfo border{45, 45, 45, 45};
    const RectangleInfo crop{10, 6, 5, 4};
    const ReplacingCase cases[] = {
        {"rotate right", [](const Image* i, Problem& r) { return ops::Rotate(i, 90.0, r); }, 30, 40},
        {"rotate left", [](const Image* i, Problem& r) { return ops::Rotate(i, -90.0, r); }, 30, 40},
        {"median", [](const Image* i, Problem& r) { return ops::MedianFilter(i, 1, r); }, 40, 30},
        {"emboss", [](const Image* i, Problem& r) { return ops::Emboss(i, r); }, 40, 30},
        {"oil paint", [](const Image* i, Problem& r) { return ops::OilPaint(i, 2, r); }, 40, 30},
        {"swirl", [](const Image* i, Problem& r) { return ops::Swirl(i, 10.0, r); }, 40, 30},
        {"wave", [](const Image* i, Problem& r) { return ops::Wave(i, 2.0, 100.0, r); }, 40, 34},
        {"edge", [](const Image* i, Problem& r) { return ops::Edge(i, 1.0, r); }, 40, 30},
        {"sharpen", [](const Image* i, Problem& r) { return ops::Sharpen(i, 1.2, r); }, 40, 30},
        {"noise", [](const Image* i, Problem& r) { return ops::ReduceNoise(i, r); }, 40, 30},
        {"flip", [](const Image* i, Problem& r) { return ops::Flip(i, r); }, 40, 30},
        {"flop", [](const Image* i, Problem& r) { return ops::Flop(i, r); }, 40, 30},
        {"border", [&](const Image* i, Problem& r) { return ops::Border(i, border, r); }, 130, 120},
        {"crop", [&](const Image* i, Problem& r) { return ops::Crop(i, crop, r); }, 10, 6},
        {"clone", [](const Image* i, Problem& r) { return ops::Clone(i, r); }, 40, 30},
        {"canvas", [](const Image* i, Problem& r) { return ops::CloneSized(i, 7, 9, r); }, 7, 9},
    };
    // One source serves every case, so an operation that altered it would disturb the later cases
    // as well as the checks after the loop.
    ImagePtr source = Sample();
    for (const ReplacingCase& c : cases) {
        Problem problem;
        ImagePtr result = c.op(source.get(), problem);
        // An assertion rather than an expectation, because the lines below dereference the result.
        ASSERT_TRUE(result) << c.name << ": " << problem.reason;
        // Both handles are still alive here, so different addresses mean two separate images.
        EXPECT_NE(result.get(), source.get()) << c.name;
        EXPECT_EQ(result->columns, c.columns) << c.name;
        EXPECT_EQ(result->rows, c.rows) << c.name;
    }
    // The source is never touched by a replacing operation.
    EXPECT_EQ(test::ImagePixel(source.get(), 0, 0), (Rgb{255, 255, 255}));
    // Row 20 lies in the lower half (y >= 15), so it must still be blue.
    EXPECT_EQ(test::ImagePixel(source.get(), 5, 20), (Rgb{0, 0, 255}));
}

// The copy a stoppable edit works on: every channel (CMYK's black lives in the index channel,
// alpha in opacity), large enough to be copied in parts, and apart from the image it came from.
TEST(MagickOps, ACopyWithOwnPixelsHoldsEveryChannelAndIsApart) {
    const struct {
        const char* name;
        ColorspaceType space;
        bool matte;
    } cases[] = {{"RGB", RGBColorspace, false}, {"CMYK", CMYKColorspace, false}, {"RGB with alpha", RGBColorspace, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 1100 x 1000 gives 1.1 million pixels. The pattern differs along both axes, so a part
        // copied to the wrong row or column, or not copied, shows up in the byte comparison.
        ImagePtr image = test::MakeImage(1100, 1000, [](int x, int y) { return Rgb{x % 256, y % 256, (x * y) % 251}; });
        if (c.space == CMYKColorspace) {
            ASSERT_TRUE(TransformImageColorspace(image.get(), CMYKColorspace));
        }
        if (c.matte) {
            // An opacity strictly between 0 and QuantumRange, so a copy that filled in either
            // extreme instead of copying the channel would differ.
            ASSERT_TRUE(SetImageOpacity(image.get(), QuantumRange / 3));
        }
        Problem problem;
        ImagePtr copy = ops::CopyWithOwnPixels(image.get(), problem);
        ASSERT_TRUE(copy) << problem.reason;
        ASSERT_EQ(copy->columns, image->columns);
        ASSERT_EQ(copy->rows, image->rows);
        EXPECT_EQ(copy->colorspace, image->colorspace);
        EXPECT_EQ(copy->matte, image->matte);
        ExceptionInfo* error = AcquireExceptionInfo();
        const std::size_t count = image->columns * image->rows;
        const PixelPacket* a = GetVirtualPixels(image.get(), 0, 0, image->columns, image->rows, error);
        // The pixel pointer belongs to the image's cache and later requests may invalidate it, so
        // the contents are copied out. They serve twice: to compare the copy, and to prove at the
        // end that the image did not change.
        std::vector<PixelPacket> before(a, a + count);
        std::vector<IndexPacket> indexes;
        // The index queue belongs to the most recent pixel request on the same image, so this call
        // has to follow GetVirtualPixels above. It gives null when the image has no index channel.
        if (const IndexPacket* ai = GetVirtualIndexQueue(image.get()))
            indexes.assign(ai, ai + count);
        // Guards the test itself: the index comparison below is skipped when this vector is empty,
        // so CMYK must have filled it and the RGB cases must not have.
        EXPECT_EQ(indexes.empty(), c.space != CMYKColorspace);
        const PixelPacket* b = GetVirtualPixels(copy.get(), 0, 0, copy->columns, copy->rows, error);
        ASSERT_TRUE(b);
        EXPECT_EQ(std::memcmp(b, before.data(), count * sizeof(PixelPacket)), 0);
        if (!indexes.empty()) {
            // Valid only because the copy's own pixels were requested just before.
            const IndexPacket* bi = GetVirtualIndexQueue(copy.get());
            ASSERT_TRUE(bi);
            EXPECT_EQ(std::memcmp(bi, indexes.data(), count * sizeof(IndexPacket)), 0);
        }
        // Written, the copy leaves the image as it was.
        ASSERT_TRUE(NegateImage(copy.get(), MagickFalse));
        // Asked for afresh instead of reusing the earlier pointer, then compared with the bytes
        // saved before the copy was made.
        a = GetVirtualPixels(image.get(), 0, 0, image->columns, image->rows, error);
        EXPECT_EQ(std::memcmp(a, before.data(), count * sizeof(PixelPacket)), 0);
        DestroyExceptionInfo(error);
    }
}

// Follows the single white pixel from (0, 0). In the 40 x 30 source a flip sends row y to 29 - y
// and a flop sends column x to 39 - x. A right turn sends (x, y) to (29 - y, x), so the corner
// lands at (29, 0); a left turn sends it to (y, 39 - x), which is (0, 39).
TEST(MagickOps, MirrorsAndTurnsMoveThePixels) {
    ImagePtr source = Sample();
    Problem problem;
    const struct {
        const char* name;
        // The results are made while the table is being built and are owned by it, so a failed
        // operation is noticed only in the loop, as an empty handle.
        ImagePtr image;
        long x, y; // where the white corner lands
    } cases[] = {
        {"flip", ops::Flip(source.get(), problem), 0, 29},
        {"flop", ops::Flop(source.get(), problem), 39, 0},
        {"rotate right", ops::Rotate(source.get(), 90.0, problem), 29, 0},
        {"rotate left", ops::Rotate(source.get(), -90.0, problem), 0, 39},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.image) << c.name;
        EXPECT_EQ(test::ImagePixel(c.image.get(), c.x, c.y), (Rgb{255, 255, 255})) << c.name;
    }
}

TEST(MagickOps, FailuresReturnTheLibrarysReason) {
    ImagePtr source = Sample();
    Problem problem;
    // A border that would make the image wider than the policy allows.
    const RectangleInfo tooWide{15000, 0, 0, 0};
    // 40 + 2 x 15000 = 30040 columns, above the limit of 20,000 that the runtime test expects of
    // the policy.
    EXPECT_FALSE(ops::Border(source.get(), tooWide, problem));
    EXPECT_NE(problem.reason.find("width or height exceeds limit"), std::string::npos) << problem.reason;
    // Cleared before each call, so a reason found afterwards can only have come from that call.
    problem = Problem{};
    EXPECT_FALSE(ops::Flip(nullptr, problem));
    EXPECT_FALSE(problem.reason.empty());
    problem = Problem{};
    // A canvas needs at least one column; a zero size is reported as a failure.
    EXPECT_FALSE(ops::CloneSized(source.get(), 0, 5, problem));
    EXPECT_FALSE(problem.reason.empty());
    problem = Problem{};
    // Negate works in place and returns success as a truth value instead of an image, but it
    // reports a null image through the same Problem.
    EXPECT_FALSE(ops::Negate(nullptr, false, problem));
    EXPECT_FALSE(problem.reason.empty());
}

// The negation is checked exactly, the three contrast operations only by their effect. Their
// lambdas carry a unary plus, which turns them into plain function pointers: an initializer list
// needs elements of one type, and each lambda has its own.
TEST(MagickOps, InPlaceOperationsChangeTheImageItself) {
    Problem problem;
    ImagePtr image = test::MakeImage(4, 4, [](int x, int) { return Rgb{200, 100, x * 10}; });
    ASSERT_TRUE(ops::Negate(image.get(), false, problem)) << problem.reason;
    // Pixel (2, 1) starts as (200, 100, 2 x 10 = 20), and negation takes each value from 255: 55,
    // 155, 235.
    EXPECT_EQ(test::ImagePixel(image.get(), 2, 1), (Rgb{55, 155, 235}));

    // Contrast, Equalize and Normalize spread a dull ramp.
    for (auto op : {+[](Image*i, Problem&r) { return ops::Contrast(i, true, r); },
                    +[](Image*i, Problem&r) { return ops::Equalize(i, r); },
                    +[](Image*i, Problem&r) { return ops::Normalize(i, r); }}) {
        // Sixteen columns rising by 2, from 100 to 130, so the ends start 30 apart. Each operation
        // gets a new ramp, as it changes the image it is given.
        ImagePtr ramp = test::MakeImage(16, 2, [](int x, int) {
            return Rgb{100 + 2 * x, 100 + 2 * x, 100 + 2 * x};
        });
        ASSERT_TRUE(op(ramp.get(), problem)) << problem.reason;
        // Red at the last column minus red at the first. It must exceed the original 30, so an
        // operation that did nothing would fail.
        const int spread = test::ImagePixel(ramp.get(), 15, 0)[0] - test::ImagePixel(ramp.get(), 0, 0)[0];
        EXPECT_GT(spread, 30);
    }
}

TEST(MagickOps, ColourSpacesAreMappedByName) {
    const struct {
        ops::ColorSpace space;
        ColorspaceType expected;
    } cases[] = {
        {ops::ColorSpace::Gray, GRAYColorspace}, {ops::ColorSpace::XYZ, XYZColorspace},
        {ops::ColorSpace::YCC, YCCColorspace},   {ops::ColorSpace::YIQ, YIQColorspace},
        {ops::ColorSpace::YUV, YUVColorspace},   {ops::ColorSpace::CMYK, CMYKColorspace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ops::ToMagick(c.space), c.expected);
        ImagePtr image = test::MakeImage(4, 4, [](int, int) { return Rgb{200, 60, 20}; });
        Problem problem;
        ASSERT_TRUE(ops::ConvertColorSpace(image.get(), c.space, problem)) << problem.reason;
        EXPECT_EQ(image->colorspace, c.expected);
        // The stored values have to change along with the colour space tag; an operation that only
        // relabelled the image would leave (200, 60, 20) in place.
        EXPECT_NE(test::ImagePixel(image.get(), 1, 1), (Rgb{200, 60, 20})) << int(c.expected);
    }
    ImagePtr image = test::MakeImage(2, 2, [](int, int) { return Rgb{200, 60, 20}; });
    Problem problem;
    ASSERT_TRUE(ops::ConvertColorSpace(image.get(), ops::ColorSpace::Gray, problem));
    // In grey the three channels must agree, whatever weights the conversion used.
    const Rgb grey = test::ImagePixel(image.get(), 0, 0);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
}

// Rows are given as blue, green, red bytes. Writing two pixels at (3, 2) in a 5 x 3 image fills
// columns 3 and 4 of the last row, the furthest run that still fits.
TEST(MagickOps, PixelRowsScaleToEightBitsAndStayInside) {
    ImagePtr image = test::MakeImage(5, 3, [](int, int) { return Rgb{0, 0, 0}; });
    const std::uint8_t bgr[] = {1, 2, 3, 254, 128, 7};
    ASSERT_TRUE(ops::WritePixelsBGR(image.get(), 3, 2, 2, bgr));
    PixelPacket packet;
    ExceptionInfo* e = AcquireExceptionInfo();
    // Reads the second pixel written, whose bytes are 254, 128, 7, at the library's own depth.
    ASSERT_TRUE(GetOneVirtualPixel(image.get(), 4, 2, &packet, e));
    DestroyExceptionInfo(e);
    // Eight bits widen to sixteen by a factor of 257, which maps 255 to 65535 exactly; 254 becomes
    // 65278. Reading back must undo this without loss, as the comparison with the original bytes
    // checks.
    EXPECT_EQ(packet.blue, 254 * 257);
    EXPECT_EQ(packet.green, 128 * 257);
    EXPECT_EQ(packet.red, 7 * 257);
    std::uint8_t back[6] = {};
    ASSERT_TRUE(ops::ReadPixelsBGR(image.get(), 3, 2, 2, back));
    EXPECT_TRUE(std::equal(std::begin(bgr), std::end(bgr), back));
    ASSERT_TRUE(ops::FillPixelsBGR(image.get(), 0, 0, 5, 255, 255, 255));
    EXPECT_EQ(test::ImagePixel(image.get(), 4, 0), (Rgb{255, 255, 255}));

    // Each entry breaks one bound of the 5 x 3 image: a negative column, a negative row, row 3
    // just past the last, and a run from column 4 that would end at 6. The last has no pixels at
    // all, yet is refused because column 6 lies beyond the edge.
    const struct {
        long x, y;
        std::size_t count;
    } outside[] = {{-1, 0, 1}, {0, -1, 1}, {0, 3, 1}, {4, 0, 2}, {6, 0, 0}};
    // Larger than the longest run in the table needs (2 pixels, 6 bytes), so a refusal can only be
    // due to the position.
    std::uint8_t scratch[64] = {};
    for (const auto& c : outside) {
        EXPECT_FALSE(ops::ReadPixelsBGR(image.get(), c.x, c.y, c.count, scratch));
        EXPECT_FALSE(ops::WritePixelsBGR(image.get(), c.x, c.y, c.count, scratch));
        EXPECT_FALSE(ops::FillPixelsBGR(image.get(), c.x, c.y, c.count, 0, 0, 0));
    }
}

} // namespace
} // namespace lumora
