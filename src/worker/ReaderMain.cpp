// lumora-reader: reads one photo file for Lumora and exits. Started ahead of need, it brings the
// libraries up, limits and confines itself, then waits for one request on its socket: the opened
// file and what to make of it. FreeImage's and MagickCore's loaders are not hardened against
// hostile files; whatever one of them does here costs this process, never the program.
#include "colour/BitmapProfile.h"
#include "imaging/Bitmaps.h"
#include "imaging/FileSignatures.h"
#include "imaging/ImagingRuntime.h"
#include "decoding/DecodeInPlace.h"
#include "decoding/JpegDirect.h"
#include "decoding/JpegTransform.h"
#include "decoding/MappedFile.h"
#include "decoding/MetadataCarrier.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/ShownOrientation.h"
#include "decoding/WorkingImage.h"
#include "protocol/BitmapMessage.h"
#include "protocol/BytesMessage.h"
#include "protocol/ImageMessage.h"
#include "protocol/ReaderProtocol.h"
#include "worker/Sandbox.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lumora {
namespace {

std::string Size(std::uint64_t bytes) {
    if (bytes >= (1ull << 30))
        return std::to_string((bytes + (1ull << 29)) >> 30) + " GiB";
    return std::to_string((bytes + (1ull << 19)) >> 20) + " MiB";
}

// A memory failure here is most likely the reader's own limit.
void ExplainMemory(Problem& problem) {
    if (problem.kind != ProblemKind::OutOfMemory)
        return;
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        problem.reason =
            "It needs more memory than Lumora gives the reading of one photo (" + Size(space.rlim_cur) + ").";
}

// Hands a read photo over in a memory file (whose failure becomes the problem), or says why not.
// The reply tells a size: a failed read's, as far as it got, or the photo's, `width` x `height`.
template <typename T, typename Write>
reader::Reply Answer(const Result<T>& result, std::uint64_t width, std::uint64_t height, bool read, Write write,
                     int& memoryFile) {
    Problem problem;
    JpegEncoding jpeg;
    if (result.ok()) {
        problem.width = width;
        problem.height = height;
        jpeg = result->jpeg;
    } else {
        problem = result.problem();
    }
    if (read)
        memoryFile = write(problem);
    ExplainMemory(problem);
    reader::Reply reply = reader::MakeReply(problem);
    reply.jpeg = jpeg;
    return reply;
}

void NoteSize(std::uint64_t width, std::uint64_t height) {
    const reader::Reply note = reader::MakeNote(reader::kHeaderMagic, width, height);
    reader::SendMessage(reader::kSocketFd, &note, sizeof note, -1);
}

// The photo file turned without loss (see TurnJpegLosslessly).
EncodedResult TurnJpeg(const std::vector<std::uint8_t>& source, Turn edits) {
    unsigned width = 0, height = 0;
    if (!JpegDimensions(source.data(), source.size(), width, height))
        return Failure(ProblemKind::CannotSave, "The photo is no longer the JPEG it was.");
    unsigned orientation = 0;
    if (!AgreedExifOrientation(source.data(), source.size(), orientation))
        return Failure(ProblemKind::CannotSave, "Which way up the photo is cannot be told for certain.");
    const Turn turn = Compose(FromExifOrientation(orientation), edits);
    EncodedFile turned;
    if (turn == Turn::None && ExifOrientation(source.data(), source.size()) <= 1) {
        turned.bytes = source; // nothing to change
        return turned;
    }
    CarryOptions options;
    options.turned = turn;
    Problem problem;
    if (!TransformJpeg(source.data(), source.size(), turn, true, turned.bytes, problem) ||
        !CarryMetadata(source.data(), source.size(), turned.bytes, options, problem))
        return problem;
    return turned;
}

// The program's encoding, sent after the request, with the photo file's metadata.
EncodedResult Carry(const std::vector<std::uint8_t>& source) {
    std::uint32_t follows = 0;
    int encoded = -1;
    if (reader::ReceiveMessage(reader::kSocketFd, &follows, sizeof follows, encoded) != long(sizeof follows) ||
        follows != reader::kRequestMagic || encoded < 0) {
        if (encoded >= 0)
            close(encoded);
        return Failure(ProblemKind::CannotSave, "The photo to save did not arrive.");
    }
    EncodedFile carried;
    Problem problem;
    const bool read = wire::ReadBytes(encoded, carried.bytes, problem);
    close(encoded);
    if (!read || !CarryMetadata(source.data(), source.size(), carried.bytes, CarryOptions{}, problem))
        return problem;
    return carried;
}

reader::Reply Save(const reader::Request& request, FilePtr file, int& memoryFile) {
    // The time a save may take follows the photo's size, which the program knows.
    NoteSize(request.width, request.height);
    Problem unread;
    std::vector<std::uint8_t> source;
    const bool whole = ReadWholeFile(file.get(), source, unread);
    file.reset();
    const EncodedResult encoded = !whole                                  ? EncodedResult(unread)
                                  : request.job == reader::Job::TurnJpeg ? TurnJpeg(source, Turn(request.turn & 7))
                                                                          : Carry(source);
    return Answer(
        encoded, 0, 0, encoded.ok(),
        [&](Problem& problem) { return wire::WriteBytes(encoded->bytes.data(), encoded->bytes.size(), problem); },
        memoryFile);
}

// A browsed photo is drawn in its own colours too: the working image's ICC profile goes with the
// bitmap made of it, when it fits the bitmap's pixels.
void CarryProfile(const Image* image, FIBITMAP* bitmap) {
    if (const StringInfo* icc = GetImageProfile(image, "icc"))
        AttachProfile(bitmap, ProfileBytes(GetStringInfoDatum(icc), GetStringInfoLength(icc)));
    DropUnfitProfile(bitmap);
}

// An HEIF or AVIF by its first bytes, from where the stream stands (which it leaves there).
bool IsHeif(std::FILE* f) {
    std::uint8_t head[64];
    const ssize_t got = pread(fileno(f), head, sizeof head, std::ftell(f));
    return got > 0 && IsHeifSignature(head, std::size_t(got));
}

// Whether the photo's display bitmap will be decoded straight into place as its working image (a
// JPEG in colour, upright as stored), by its header; the stream is left where it stood.
bool WouldDecodeInPlace(std::FILE* f) {
    const long start = std::ftell(f);
    bool direct = false;
    {
        const MappedFile bytes(f);
        direct = DescribeJpegForDirectDecode(f, bytes.Data(), bytes.Size()).bitmap != nullptr;
    }
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return direct;
}

// The display bitmap decoded straight into the memory file that carries it (`fd`), where its
// format allows (see DescribeForDecodeInPlace). False when it is to be decoded the usual way. True
// also when the file cannot be read or memory ran out, which `decoded` then says.
bool DecodeIntoMemoryFile(std::FILE* f, DecodeResult& decoded, int& fd) {
    const bool hugePages = !IsHeif(f); // an HEIF's reader has given them up
    const MappedFile bytes(f);
    InPlaceDecode inPlace = DescribeForDecodeInPlace(f, bytes);
    decoded = std::move(inPlace.described);
    if (!decoded.ok())
        return true;
    if (!decoded->bitmap)
        return false;
    Problem memory;
    // A JPEG goes on a band at a time while the next is decoded.
    fd = inPlace.inBands ? wire::WriteBitmapDecodedInBands(decoded->bitmap.get(), inPlace.inBands, memory)
                         : wire::WriteBitmapDecodedInPlace(decoded->bitmap.get(), inPlace.place, hugePages, memory);
    if (fd >= 0) {
        decoded->asWorkingImage = inPlace.asWorkingImage;
        return true;
    }
    if (!memory.Failed())
        return false;
    decoded = memory;
    return true;
}

// The working image made from what the display bitmap's decode makes of the file (floating point
// at 16 bits, CMYK through its profile), as the program would make it.
ReadImageResult WorkingImageFromBitmap(FilePtr file) {
    std::rewind(file.get());
    const DecodeResult decoded = DecodePhoto(std::move(file), "");
    if (!decoded.ok())
        return decoded.problem();
    Problem problem;
    problem.width = decoded->width;
    problem.height = decoded->height;
    WorkingImageRead read;
    read.jpeg = decoded->jpeg;
    read.image = ImageFromBitmap(decoded->bitmap.get(), problem);
    if (!read.image)
        return problem;
    return read;
}

reader::Reply Serve(const reader::Request& request, FilePtr file, int& memoryFile) {
    const reader::Job job = request.job;
    if (job == reader::Job::TurnJpeg || job == reader::Job::CarryMetadata)
        return Save(request, std::move(file), memoryFile);
    // libheif's buffers in huge pages cost more than they save: when memory is fragmented each
    // fault waits for compaction (60 to 440 ms of system time on a 12 MP AVIF, against a steady
    // 120 without). FreeImage's one large bitmap gains from them.
    if (IsHeif(file.get()))
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    if (job == reader::Job::DisplayBitmap || job == reader::Job::Preview) {
        DecodeResult decoded = DecodedPhoto{};
        int direct = -1;
        if (job == reader::Job::Preview) {
            const bool direct = WouldDecodeInPlace(file.get()); // what the photo's own read will find
            decoded = DecodePreview(std::move(file), request.previewSize);
            if (decoded.ok())
                decoded->asWorkingImage = direct;
        } else if (!DecodeIntoMemoryFile(file.get(), decoded, direct))
            decoded = DecodePhoto(std::move(file), "");
        const bool read = decoded.ok() && decoded->bitmap;
        reader::Reply reply = Answer(
            decoded, read ? decoded->width : 0, read ? decoded->height : 0, read,
            [&](Problem& problem) { return direct >= 0 ? direct : wire::WriteBitmap(decoded->bitmap.get(), problem); },
            memoryFile);
        if (decoded.ok()) {
            reply.format = decoded->format;
            reply.asWorkingImage = read && decoded->asWorkingImage ? 1 : 0;
        }
        return reply;
    }
    ReadImageResult read = ReadWorkingImage(file.get());
    if (read.ok() && read->fromDisplayBitmap)
        read = WorkingImageFromBitmap(std::move(file));
    const Image* image = read.ok() ? read->image.get() : nullptr;
    const std::uint64_t width = image ? image->columns : 0, height = image ? image->rows : 0;
    if (job == reader::Job::WorkingBitmap) {
        BitmapPtr bitmap;
        if (image) {
            bitmap = AllocateBitmap24(unsigned(image->columns), unsigned(image->rows));
            if (!bitmap || !CopyImageIntoBitmap(image, bitmap.get()))
                throw std::bad_alloc();
            CarryProfile(image, bitmap.get());
            read->image.reset();
        }
        return Answer(
            read, width, height, bitmap != nullptr,
            [&](Problem& problem) { return wire::WriteBitmap(bitmap.get(), problem); }, memoryFile);
    }
    return Answer(
        read, width, height, image != nullptr,
        [&](Problem& problem) { return wire::WriteImage(image, problem); }, memoryFile);
}

} // namespace
} // namespace lumora

int main(int argc, char** argv) {
    using namespace lumora;
    if (argc != 2 || std::strcmp(argv[1], reader::kServeArgument) != 0) {
        std::fprintf(stderr, "%s reads photos for Lumora; it is started by Lumora, not by hand.\n",
                     reader::kExecutableName);
        return 2;
    }
    // Ends with the program, and holds nothing of the program's but its socket.
    const pid_t program = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_range(reader::kSocketFd + 1, ~0U, 0);
    sandbox::LimitResources();
    ImagingRuntime runtime(argv[0]);
    sandbox::PreloadCoders();
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    const char* why = nullptr;
    if (!sandbox::Isolate(why))
        std::fprintf(stderr, "%s: %s; paths are refused by the seccomp filter alone\n", reader::kExecutableName,
                     why);
    // A change of credentials clears the parent-death signal: set again, and the program checked.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program)
        _exit(0);
    // The program's terminal and log are not the reader's to write: its standard descriptors go
    // nowhere, and a copy of stderr stays only to say that the filter could not be loaded.
    const int log = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (nothing >= 0) {
        for (int standard = 0; standard <= 2; ++standard)
            dup2(nothing, standard);
        close(nothing);
    }
    if (!sandbox::Confine() && log >= 0)
        dprintf(log, "%s: no seccomp filter; running with resource limits only\n", reader::kExecutableName);
    if (log >= 0)
        close(log);

    // The program's clock for this read starts now, and grows once the photo's size is known.
    SetHeaderListener(NoteSize);
    const reader::Reply ready = reader::MakeNote(reader::kReadyMagic);
    reader::SendMessage(reader::kSocketFd, &ready, sizeof ready, -1);

    reader::Request request{};
    int photo = -1;
    if (reader::ReceiveMessage(reader::kSocketFd, &request, sizeof request, photo) != long(sizeof request) ||
        request.magic != reader::kRequestMagic || photo < 0)
        _exit(0); // the program went away, or did not mean us
    if (request.version != reader::kProtocolVersion) {
        // A program of another build: told why, in words it may not even read, and nothing done.
        Problem refused;
        refused.Fail(ProblemKind::DecoderStopped, "The reader refused a request of another version.",
                     reader::OtherVersion(request.version));
        const reader::Reply reply = reader::MakeReply(refused);
        reader::SendMessage(reader::kSocketFd, &reply, sizeof reply, -1);
        _exit(0);
    }
    FilePtr file(fdopen(photo, "rb"));
    int memoryFile = -1;
    reader::Reply reply{};
    try {
        if (!file)
            throw std::bad_alloc();
        reply = Serve(request, std::move(file), memoryFile);
    } catch (const std::bad_alloc&) {
        Problem problem;
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
        ExplainMemory(problem);
        reply = reader::MakeReply(problem);
    } catch (const std::exception& e) {
        Problem problem;
        problem.Fail(ProblemKind::Damaged, "The photo is damaged or incomplete.", e.what());
        reply = reader::MakeReply(problem);
    }
    reader::SendMessage(reader::kSocketFd, &reply, sizeof reply, memoryFile);
    // Nothing to tidy: the answer is sent, and the kernel frees the rest at once.
    _exit(0);
}
