#include "TestSupport.h"
#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/MagickOps.h"
#include "imaging/PixelMemory.h"
#include "decoding/WorkingImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <utility>
#include <sys/mman.h>

namespace lumora {
namespace {

struct LimitCase {
    ResourceType type;
    const char* name;
    MagickSizeType expected;
};

// Our policy must win over Debian's (256 MiB memory, 128 MP area, 1 GiB disk).
TEST(ImagingRuntime, OwnPolicyOverridesTheSystemCaps) {
    const LimitCase cases[] = {
        {MemoryResource, "memory", 4ull << 30},
        {MapResource, "map", 8ull << 30},
        {DiskResource, "disk", 16ull << 30},
        {AreaResource, "area", 256'000'000ull},
        {WidthResource, "width", 20'000ull},
        {HeightResource, "height", 20'000ull},
        {TimeResource, "time", MagickResourceInfinity},
        {ThreadResource, "thread", ImagingRuntime::UsableProcessors()},
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(GetMagickResourceLimit(c.type), c.expected) << c.name;
}

TEST(ImagingRuntime, LeavesNoTraceInTheEnvironment) {
    EXPECT_EQ(std::getenv("MAGICK_CONFIGURE_PATH"), nullptr);
}

TEST(ImagingRuntime, FatalErrorIsRecordedAndTheProgramGoesOn) {
    MagickFatalError(ResourceLimitFatalError, "lumora test fatal", "on purpose");
    EXPECT_NE(LastMagickHandlerMessage().find("lumora test fatal"), std::string::npos);
    ::MagickError(OptionError, "lumora test error", "on purpose");
}

// A 50-megapixel photo and an edited copy of it stay in memory.
TEST(ImagingRuntime, FiftyMegapixelsEditInMemory) {
    ImagePtr image(AcquireImage(nullptr));
    ASSERT_TRUE(SetImageExtent(image.get(), 8660, 5780)); // 50.05 MP
    ASSERT_TRUE(SetImageBackgroundColor(image.get()));
    EXPECT_EQ(GetImagePixelCacheType(image.get()), MemoryCache);
    Problem problem;
    ImagePtr copy = ops::Clone(image.get(), problem);
    ASSERT_TRUE(copy) << problem.reason;
    ASSERT_TRUE(ops::Negate(copy.get(), false, problem)) << problem.reason;
    ImagePtr flipped = ops::Flip(copy.get(), problem);
    ASSERT_TRUE(flipped) << problem.reason;
    EXPECT_EQ(GetImagePixelCacheType(copy.get()), MemoryCache);
    EXPECT_EQ(GetImagePixelCacheType(flipped.get()), MemoryCache);
}

// Script and vector formats are not photos: the policy keeps their coders shut.
TEST(ImagingRuntime, NonPhotoCodersAreRefused) {
    test::TempDir dir;
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"drawing.jpg", "push graphic-context\nviewbox 0 0 10 10\nfill red\nrectangle 0 0 5 5\n"},
        {"vector.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>\n"},
        {"script.jpg", "<?xml version=\"1.0\"?><image><read filename=\"x.png\"/></image>\n"},
    };
    for (const auto& c : cases) {
        test::WriteText(dir / c.name, c.text);
        ReadImageResult r = ReadWorkingImage(dir / c.name);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_FALSE(r.problem().reason.empty()) << c.name;
    }
}

} // namespace
} // namespace lumora

namespace lumora {
namespace {

// A photo's pixel memory given back is kept for the next photo of that size or a little less,
// which then finds it already backed; three blocks are kept, the oldest going first. Memory of
// another size, a small block, or a mapping that is not the pool's own (a memory file mapped by
// the program) is given back to the system.
TEST(PixelMemory, TheLastPhotosMemoryServesTheNextOfAboutItsSizeOnly) {
    const std::size_t size = (std::size_t(37) << 20) + 3 * 4096 + 100; // no other test's size
    const auto mapped = [](void* address) {
        unsigned char state = 0;
        return mincore(address, 1, &state) == 0;
    };
    void* first = AllocatePixelMemory(size);
    ASSERT_NE(first, nullptr);
    static_cast<unsigned char*>(first)[size - 1] = 7;
    FreePixelMemory(first, size);
    EXPECT_TRUE(mapped(first)) << "kept";
    const std::size_t otherSize = size / 4 * 3, extraSize = size / 2;
    void* other = AllocatePixelMemory(otherSize);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first) << "a photo of another size does not take it";
    void* again = AllocatePixelMemory(size);
    EXPECT_EQ(again, first) << "the next photo of its size does";
    void* third = AllocatePixelMemory(size);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first) << "given once only";
    FreePixelMemory(third, size);
    FreePixelMemory(again, size);
    FreePixelMemory(other, otherSize);
    EXPECT_TRUE(mapped(third)) << "three kept";
    void* middle = AllocatePixelMemory(size);
    EXPECT_EQ(middle, first) << "the newest of its size";
    void* extra = AllocatePixelMemory(extraSize);
    ASSERT_NE(extra, nullptr);
    FreePixelMemory(extra, extraSize);
    EXPECT_TRUE(mapped(third)) << "the place a block was taken from is filled before the oldest goes";
    FreePixelMemory(middle, size);
    EXPECT_FALSE(mapped(third)) << "the oldest spare goes for a later one";
    EXPECT_TRUE(mapped(first));
    EXPECT_TRUE(mapped(other));
    EXPECT_TRUE(mapped(extra));
    void* lessByATenth = AllocatePixelMemory(size - size / 10);
    EXPECT_EQ(lessByATenth, first) << "a little less (a bitmap without the border) takes it too";
    FreePixelMemory(lessByATenth, size - size / 10);

    void* small = AllocatePixelMemory(std::size_t(1) << 20);
    ASSERT_NE(small, nullptr);
    FreePixelMemory(small, std::size_t(1) << 20);
    EXPECT_FALSE(mapped(small)) << "a small block is not worth keeping";

    void* foreign = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(foreign, MAP_FAILED);
    EXPECT_FALSE(GiveBackPixelMemory(foreign)) << "not the pool's: left to its owner";
    EXPECT_TRUE(mapped(foreign));
    FreePixelMemory(foreign, size);
    EXPECT_FALSE(mapped(foreign)) << "a mapping that is not the pool's is unmapped";
    void* fourth = AllocatePixelMemory(size);
    EXPECT_NE(fourth, foreign);
    FreePixelMemory(fourth, size);

    // MagickCore's pixel caches come from the pool too: a photo's, given back, serves the next.
    ExceptionScope error;
    const auto cacheOf = [&error](std::size_t columns, std::size_t rows) {
        ImagePtr image(AcquireImage(nullptr));
        if (!image || !SetImageExtent(image.get(), columns, rows))
            return std::pair<ImagePtr, const void*>{};
        const void* pixels = GetAuthenticPixels(image.get(), 0, 0, columns, rows, error.get());
        return std::pair<ImagePtr, const void*>{std::move(image), pixels};
    };
    auto [photo, pixels] = cacheOf(3000, 2000); // 48 MB at 16 bits a channel
    ASSERT_NE(pixels, nullptr);
    photo.reset();
    EXPECT_TRUE(mapped(const_cast<void*>(pixels))) << "kept, where the C library would unmap it";
    auto [next, nextPixels] = cacheOf(3000, 2000);
    EXPECT_EQ(nextPixels, pixels);
}

// The blocks made ready for an edit (its copy of the photo, and MagickCore's copy of that when the
// colour space changes) are backed before the edit asks for them, where fresh memory would be
// faulted in during the edit. Two at most, and only like the pool's own.
TEST(PixelMemory, BlocksMadeReadyAreBackedWhenTheNextOfTheirSizeAsks) {
    const std::size_t size = (std::size_t(41) << 20) + 5 * 4096; // no other test's size
    const std::size_t pages = size / 4096;
    const auto resident = [pages](void* address) {
        std::vector<unsigned char> states(pages);
        if (mincore(address, pages * 4096, states.data()) != 0)
            return std::size_t(0);
        return std::size_t(std::count_if(states.begin(), states.end(), [](unsigned char s) { return s & 1; }));
    };
    void* photo = AllocatePixelMemory(size);
    ASSERT_NE(photo, nullptr);
    KeepPixelMemoryReadyLike(photo);
    WaitUntilPixelMemoryReady();
    void* copy = AllocatePixelMemory(size);
    void* bordered = AllocatePixelMemory(size + size / 32); // Add Border's result is a little larger
    ASSERT_TRUE(copy && bordered);
    EXPECT_NE(copy, photo);
    EXPECT_EQ(resident(copy), pages) << "backed before it was asked for";
    EXPECT_EQ(resident(bordered), pages);
    void* fresh = AllocatePixelMemory(size);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(resident(fresh), 0u) << "two made ready, each given once";

    FreePixelMemory(copy, size);
    KeepPixelMemoryReadyLike(photo); // one of its size kept: one more made
    WaitUntilPixelMemoryReady();
    void* made = AllocatePixelMemory(size);
    EXPECT_NE(made, copy) << "made last, given first";
    EXPECT_EQ(resident(made), pages);
    EXPECT_EQ(AllocatePixelMemory(size), copy);
    FreePixelMemory(copy, size);
    FreePixelMemory(made, size);
    KeepPixelMemoryReadyLike(photo); // two kept: nothing more
    WaitUntilPixelMemoryReady();
    EXPECT_EQ(AllocatePixelMemory(size), made);
    EXPECT_EQ(AllocatePixelMemory(size), copy);
    void* after = AllocatePixelMemory(size);
    EXPECT_EQ(resident(after), 0u) << "no third block made";

    void* foreign = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(foreign, MAP_FAILED);
    KeepPixelMemoryReadyLike(foreign); // not the pool's: its length is not known
    WaitUntilPixelMemoryReady();
    EXPECT_EQ(resident(foreign), 0u);
    for (void* block : {photo, copy, bordered, fresh, made, after})
        FreePixelMemory(block, size); // the pool's own: their lengths are its
    munmap(foreign, size);
}

} // namespace
} // namespace lumora
