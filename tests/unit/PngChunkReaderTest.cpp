// The PNG chunk walk every PNG reader and writer of ours goes through: it must stop at a chunk that
// is cut short or claims more than PNG allows, and never hand out bytes past the file's end.
#include "core/PngChunks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Bytes Chunk(std::string_view type, const Bytes& data = {}) {
    return MakePngChunk(type, data);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kIhdr = Chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 2, 8, 2, 0, 0, 0});
const Bytes kGama = Chunk("gAMA", {0, 0, 0xB1, 0x8F});
const Bytes kIdat = Chunk("IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00});
const Bytes kIend = Chunk("IEND");

// The types a walk gives, each chunk's data read back through its CRC (a "!" after a type whose
// CRC does not match).
std::string Walk(PngChunkReader reader) {
    std::string types;
    std::uint64_t expected = 8;
    while (const std::optional<PngChunkInfo> chunk = reader.Next()) {
        EXPECT_EQ(chunk->offset, expected) << "chunks follow one another";
        expected = chunk->End();
        types += std::string(chunk->type.data(), 4);
        const std::optional<Bytes> data = reader.Data(*chunk);
        if (!data)
            types += '!';
        else
            EXPECT_EQ(data->size(), chunk->length);
        types += ' ';
    }
    return types;
}

// The file as a stream that reads only what it holds.
ReadAt Stream(const Bytes& file) {
    return [&file](std::uint64_t offset, void* to, std::size_t size) {
        if (offset > file.size() || size > file.size() - offset)
            return false;
        if (size > 0)
            std::memcpy(to, file.data() + offset, size);
        return true;
    };
}

TEST(PngChunkReader, StopsAtTheFirstChunkThatIsNotWhole) {
    Bytes badCrc = kGama;
    badCrc.back() ^= 1;
    Bytes pastTheEnd = Chunk("tEXt", {'a'});
    pastTheEnd[1] = 0x10; // a length the file does not hold
    const Bytes whole = Join({kSignature, kIhdr, kGama, kIdat, kIend});
    struct Case {
        const char* name;
        Bytes file;
        std::string types;
    };
    const Case cases[] = {
        {"a whole file", whole, "IHDR gAMA IDAT IEND "},
        {"nothing after IEND", Join({whole, kGama}), "IHDR gAMA IDAT IEND "},
        {"a damaged CRC", Join({kSignature, kIhdr, badCrc, kIdat}), "IHDR gAMA! IDAT "},
        {"a length past the end", Join({kSignature, kIhdr, pastTheEnd, kIdat}), "IHDR "},
        {"cut in a chunk's data", Bytes(whole.begin(), whole.end() - long(kIend.size() + kIdat.size() - 10)),
         "IHDR gAMA "},
        {"cut in a chunk's CRC", Bytes(whole.begin(), whole.end() - long(kIend.size() + 1)), "IHDR gAMA "},
        {"cut in a chunk's header", Bytes(whole.begin(), whole.end() - long(kIend.size() - 5)),
         "IHDR gAMA IDAT "},
        {"only the signature", kSignature, ""},
        {"not a PNG", Join({Bytes{0x89, 'P', 'N', 'X', '\r', '\n', 0x1a, '\n'}, kIhdr, kIend}), ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(PngChunkReader(c.file)), c.types);
        EXPECT_EQ(Walk(PngChunkReader(Stream(c.file))), c.types);
    }
}

TEST(PngChunkReader, RefusesALengthBeyondPngsLimitOnAnEndlessStream) {
    // A stream that has every byte asked for: only the limit stops a claimed 2 GiB chunk.
    Bytes huge = Chunk("tEXt", {'a'});
    huge[0] = 0x80;
    const Bytes head = Join({kSignature, kIhdr, huge});
    PngChunkReader reader([&head](std::uint64_t offset, void* to, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            static_cast<std::uint8_t*>(to)[i] = offset + i < head.size() ? head[offset + i] : 0;
        return true;
    });
    ASSERT_TRUE(reader.Next());
    EXPECT_FALSE(reader.Next());
}

TEST(PngChunkReader, MakesChunksAsPngWritesThem) {
    // IEND as every PNG ends: its CRC is the standard one over the type alone.
    EXPECT_EQ(kIend, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    const Bytes file = Join({kSignature, kIhdr, kGama});
    PngChunkReader reader(file);
    ASSERT_TRUE(reader.Next());
    const std::optional<PngChunkInfo> gama = reader.Next();
    ASSERT_TRUE(gama && gama->Is("gAMA"));
    EXPECT_EQ(reader.Data(*gama), (Bytes{0, 0, 0xB1, 0x8F}));
}

} // namespace
} // namespace lumora
