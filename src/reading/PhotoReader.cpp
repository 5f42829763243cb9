#include "reading/PhotoReader.h"

#include "imaging/FileSignatures.h"
#include "imaging/PhotoLimits.h"
#include "reading/ReadAhead.h"
#include "reading/WorkAside.h"

#include "protocol/BitmapMessage.h"
#include "protocol/BytesMessage.h"
#include "protocol/ImageMessage.h"
#include "protocol/ReaderProtocol.h"
#include "reading/ReaderProcess.h"
#include "reading/ReadingService.h"
#include "reading/SaveAnswers.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <span>
#include <system_error>
#include <mutex>
#include <utility>
#include <vector>

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPumpEvery{10};
constexpr int kBehind = 10; // the niceness of reading ahead
// Instrumented for the sanitizers, the same work takes about three times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 3;
#else
constexpr int kSlower = 1;
#endif
// A ready reader finds a photo's size in its header within milliseconds; one that has not in this
// time is stuck on a damaged file (a loader that loops in the header).
constexpr milliseconds kHeaderTime{2000 * kSlower};
// Once the size is known: a few seconds, and more the more pixels the header claims (a 200 MP
// photo, decoded and handed over, on a busy machine: 53 s).
constexpr milliseconds kDecodeTime{3000 * kSlower};
constexpr double kNanosecondsPerPixel = 250 * kSlower;
constexpr milliseconds kRebuildGrace{2000};

// How long a reader may take, following its notes: until it is ready, only the overall deadline;
// then a short time to find the photo's size in the header; then time that grows with the pixels
// claimed. Never past the overall deadline.
class WorkDeadline {
public:
    explicit WorkDeadline(milliseconds overall) : m_start(Clock::now()), m_end(m_start + overall) {}

    // Takes a note into account: true when the message was one.
    bool Note(const reader::Reply& message) {
        const Clock::time_point now = Clock::now();
        if (message.magic == reader::kReadyMagic) {
            if (m_work == Clock::time_point::max())
                m_work = now + kHeaderTime;
            return true;
        }
        if (message.magic == reader::kHeaderMagic) {
            const double pixels = double(std::min<std::uint64_t>(message.width, kMaxPhotoSide)) *
                                  double(std::min<std::uint64_t>(message.height, kMaxPhotoSide));
            m_work = now + kDecodeTime +
                     std::chrono::duration_cast<milliseconds>(
                         std::chrono::duration<double, std::nano>(pixels * kNanosecondsPerPixel));
            return true;
        }
        return false;
    }
    // Time left; zero or less once past.
    milliseconds Left() const {
        return std::chrono::duration_cast<milliseconds>(std::min(m_end, m_work) - Clock::now());
    }
    milliseconds Waited() const { return std::chrono::duration_cast<milliseconds>(Clock::now() - m_start); }
    // Until when an answer may still be rebuilt: what the read had left, and a moment for the copy
    // of an answer that came just in time.
    Clock::time_point RebuildBy() const { return std::min(m_end, m_work) + kRebuildGrace; }

private:
    Clock::time_point m_start, m_end;
    Clock::time_point m_work = Clock::time_point::max();
};

// Sends the request to a reader of the pool (a fresh one when `fresh`: those kept ready are for the
// reads the user waits for); `second`, when there is one, follows in a message of its own (a saving
// job's encoded photo). An empty reader, with `problem` set, when none could be started.
ReaderProcess StartReader(ReaderPool& pool, const reader::Request& request, int fd, int second, Problem& problem,
                          bool fresh = false) {
    const std::uint32_t follows = reader::kRequestMagic;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ReaderProcess r = pool.Take(fresh);
        if (!r)
            break;
        if (reader::SendMessage(r.Socket(), &request, sizeof request, fd) &&
            (second < 0 || reader::SendMessage(r.Socket(), &follows, sizeof follows, second))) {
            pool.CountStarted();
            return r;
        }
        pool.Retire(r); // it died while idle: take a fresh one
    }
    problem.Fail(ProblemKind::CannotOpen, pool.WhyNone());
    return {};
}
ReaderProcess StartReader(ReaderPool& pool, reader::Job job, int fd, Problem& problem, bool fresh = false,
                          unsigned previewSize = 0) {
    reader::Request request = reader::MakeRequest(job);
    request.previewSize = previewSize;
    return StartReader(pool, request, fd, -1, problem, fresh);
}

// The problem of a reader that ended without an answer.
void FailAsEnded(bool outOfTime, Problem& problem) {
    if (outOfTime)
        problem.Fail(ProblemKind::TooSlow, "Reading it took more processor time than Lumora allows.");
    else
        problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
}

constexpr const char* kMalformed = "The reader's answer was malformed.";

// A reader's answer made the result: its problem, or what `rebuild` makes of the memory file. The
// rebuild fills the value in, or returns false with the problem it met (which keeps the size the
// reply told).
template <typename T, typename Rebuild>
Result<T> TakeAnswer(const reader::Reply& reply, const UniqueFd& memoryFile, wire::Deadline by, Rebuild rebuild) {
    Problem problem = reader::ProblemOf(reply);
    if (problem.Failed())
        return problem;
    if (!memoryFile) {
        problem.Fail(ProblemKind::DecoderStopped, kMalformed);
        return problem;
    }
    T value;
    value.jpeg = reply.jpeg;
    if (!rebuild(value, problem, reply, memoryFile.Get(), by)) {
        if (!problem.Failed())
            problem.Fail(ProblemKind::DecoderStopped, kMalformed);
        return problem;
    }
    return value;
}

// A first look read beside the photo (see FirstLook): its reader, and what takes the look once it
// is rebuilt (on the reading thread).
struct SideRead {
    ReaderProcess reader;
    std::function<void(DecodeResult&&)> arrived;
};

// The side reader has answered: the first look, rebuilt, goes to its receiver when it is good.
void ReceiveFirstLook(SideRead& side) {
    reader::Reply reply{};
    int received = -1;
    const long got = reader::ReceiveMessage(side.reader.Socket(), &reply, sizeof reply, received);
    UniqueFd memoryFile(received);
    const bool ours = got == long(sizeof reply) && reply.version == reader::kProtocolVersion;
    if (ours && (reply.magic == reader::kReadyMagic || reply.magic == reader::kHeaderMagic))
        return; // on its way
    side.reader.Signal(); // done: reaped with the read

    if (!ours || reply.magic != reader::kReplyMagic)
        return;
    DecodeResult look = TakeAnswer<DecodedPhoto>(
        reply, memoryFile, Clock::now() + kDecodeTime,
        [](DecodedPhoto& photo, Problem& problem, const reader::Reply& answer, int fd, wire::Deadline by) {
            photo.bitmap = wire::ReadBitmap(fd, problem, by);
            // The full photo's size, which the reply tells.
            photo.width = answer.width;
            photo.height = answer.height;
            // The photo's own decode will serve as its working image, as far as its header tells.
            photo.asWorkingImage = answer.asWorkingImage == 1;
            return photo.bitmap != nullptr;
        });
    if (look.ok() && !IsOversize(look->width, look->height) && look->width > 0 && look->height > 0)
        side.arrived(std::move(look));
}

// How a wait for a reader's answer ended.
enum class Awaited { Answered, Ended, TooSlow, Cancelled, Failed, OtherVersion };

// The one wait for a reader's answer: until it comes, the reader ends, the deadline passes, or
// `keepWaiting(waited)` (asked every few milliseconds; without it the wait blocks) says stop. The
// answer is read here into `reply` and `memoryFile`; the notes before it move the deadline. With a
// side read, its first look is received on the way.
Awaited AwaitAnswer(const ReaderProcess& r, WorkDeadline& limit, reader::Reply& reply, UniqueFd& memoryFile,
                    const std::function<bool(milliseconds)>& keepWaiting, SideRead* side = nullptr) {
    for (;;) {
        const milliseconds waited = limit.Waited(), left = limit.Left();
        if (left <= milliseconds(0))
            return Awaited::TooSlow;
        const milliseconds slice = keepWaiting ? std::min(kPumpEvery, left) : left;
        pollfd ready[2] = {{r.Socket(), POLLIN, 0}, {side ? side->reader.Socket() : -1, POLLIN, 0}};
        const int n = poll(ready, 2, int(slice.count()));
        if (n > 0 && ready[1].revents != 0) {
            ReceiveFirstLook(*side);
            if (ready[0].revents == 0)
                continue;
        }
        if (n > 0 && ready[0].revents != 0) {
            int received = -1;
            const long got = reader::ReceiveMessage(r.Socket(), &reply, sizeof reply, received);
            memoryFile.Reset(received);
            // Nothing of a message of another version is read: not even a note's numbers.
            if (got == long(sizeof reply) && reply.version != reader::kProtocolVersion)
                return Awaited::OtherVersion;
            if (got == long(sizeof reply) && limit.Note(reply))
                continue;
            return got == long(sizeof reply) && reply.magic == reader::kReplyMagic ? Awaited::Answered
                                                                                    : Awaited::Ended;
        }
        if (n < 0 && errno != EINTR)
            return Awaited::Failed;
        if (keepWaiting && !keepWaiting(waited))
            return Awaited::Cancelled;
    }
}

// What a wait that brought no answer tells, the reader ended: for one that ended by itself, whether
// it ran out of processor time; for one of another version, the `message` it sent.
Problem Unanswered(Awaited awaited, bool outOfTime, const reader::Reply& message) {
    Problem problem;
    switch (awaited) {
    case Awaited::TooSlow:
        problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
        break;
    case Awaited::Cancelled:
        problem.Fail(ProblemKind::Cancelled, "The read was cancelled.");
        break;
    case Awaited::Ended:
        FailAsEnded(outOfTime, problem);
        break;
    case Awaited::Failed:
        problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
        break;
    case Awaited::OtherVersion:
        problem.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.",
                     reader::OtherVersion(message.version));
        break;
    case Awaited::Answered:
        break;
    }
    return problem;
}

// One read in a reader: the request, the wait, the answer. The result's problem names `path`.
// Then the next readers come up, unless `warm` is false and the read succeeded: after the photo
// the user waits for, that is the program's to ask for once it is on screen (WarmUpReader), so
// that their start does not take a processor from the copy and the paint.
template <typename T, typename Rebuild>
Result<T> Read(const reader::Request& request, int fd, const std::string& path, Rebuild rebuild,
               const FirstLook* look = nullptr, ReaderProcess lookReader = {}, int second = -1, bool warm = true) {
    ReadingService& service = ReadingService::Current();
    const auto read = [&]() -> Result<T> {
        const ReadingService::Reading mark(service);
        Problem unstarted;
        ReaderProcess r = StartReader(service.Pool(), request, fd, second, unstarted);
        if (!r)
            return unstarted;
        // The first look comes on the reading thread and is handed over on this one.
        std::mutex lookLock;
        std::optional<DecodeResult> arrived;
        SideRead side{std::move(lookReader), [&lookLock, &arrived, &service](DecodeResult&& result) {
                          std::lock_guard lock(lookLock);
                          arrived = std::move(result);
                          service.WorkWoke();
                      }};
        std::atomic<bool> cancel{false};
        const milliseconds deadline = service.Deadline();
        try {
            WorkAside<Result<T>> work([&cancel, &side, &rebuild, r = std::move(r), deadline,
                                       withLook = look != nullptr]() mutable -> Result<T> {
                reader::Reply reply{};
                UniqueFd memoryFile;
                WorkDeadline limit(deadline);
                const Awaited awaited = AwaitAnswer(r, limit, reply, memoryFile, [&cancel](milliseconds) { return !cancel; },
                                                    withLook ? &side : nullptr);
                side.reader.Signal(); // the photo itself came first: no first look is needed
                // One that ended by itself is reaped now, to learn how it ended; any other is
                // killed (one that answered exits by itself: this only makes sure) and reaped
                // once its answer is taken.
                const bool outOfTime = awaited == Awaited::Ended && r.EndAndReap();
                r.Signal();
                if (awaited == Awaited::Answered)
                    return TakeAnswer<T>(reply, memoryFile, limit.RebuildBy(), rebuild);
                return Unanswered(awaited, outOfTime, reply);
            });
            service.AwaitWork(
                [&] {
                    std::optional<DecodeResult> shown;
                    {
                        std::lock_guard lock(lookLock);
                        shown.swap(arrived);
                    }
                    if (work.Ready())
                        return true; // the photo itself is in: its look is not wanted any more
                    if (shown)
                        look->shown(shown->value());
                    return false;
                },
                cancel);
            return work.Take();
        } catch (const std::system_error&) {
            return Failure(ProblemKind::OutOfMemory, "There is not enough memory to read the photo.");
        }
    };
    Result<T> result = read();
    if (!result.ok())
        result.problem().path = path;
    if (warm || !result.ok())
        service.WarmUp();
    return result;
}

// Only a JPEG (by its first bytes) large enough for a smaller decode to be worth a second reader,
// or a camera raw of that size, whose preview is there to be shown while the demosaic runs.
bool WorthAFirstLook(int fd, const std::string& path) {
    constexpr off_t kWorthIt = 2 << 20;
    struct stat info {};
    std::uint8_t head[16] = {};
    if (fstat(fd, &info) != 0 || info.st_size < kWorthIt || pread(fd, head, sizeof head, 0) != sizeof head)
        return false;
    return IsJpegSignature(head, sizeof head) || LooksLikeCameraRaw(path, head, sizeof head);
}

} // namespace

DecodeResult ReadDisplayBitmap(FilePtr file, const std::string& path, const FirstLook* firstLook) {
    ReaderProcess lookReader;
    const FirstLook* look = nullptr;
    if (firstLook && firstLook->size > 0 && firstLook->shown && WorthAFirstLook(fileno(file.get()), path)) {
        // The same file opened once more: two readers must not share one file position.
        Problem unused;
        FilePtr again = OpenPhotoFile(path, unused);
        FileIdentity mine, theirs;
        if (again && IdentityOf(fileno(file.get()), mine) && IdentityOf(fileno(again.get()), theirs) &&
            mine == theirs) {
            lookReader = StartReader(ReadingService::Current().Pool(), reader::Job::Preview, fileno(again.get()),
                                     unused, false, firstLook->size);
            if (lookReader)
                look = firstLook;
        }
    }
    return Read<DecodedPhoto>(
        reader::MakeRequest(reader::Job::DisplayBitmap), fileno(file.get()), path,
        [](DecodedPhoto& photo, Problem& problem, const reader::Reply& reply, int memoryFile, wire::Deadline by) {
            // A number outside what FreeImage's enumeration can hold is no format (and no value
            // of it to convert to).
            photo.format = reply.format >= -1 && reply.format <= 63 ? FREE_IMAGE_FORMAT(reply.format) : FIF_UNKNOWN;
            photo.bitmap = wire::ReadBitmap(memoryFile, problem, by);
            if (!photo.bitmap)
                return false;
            photo.width = reply.width;
            photo.height = reply.height;
            // Only a 24-bit JPEG can be one: anything else is read for editing as before.
            photo.asWorkingImage = reply.asWorkingImage == 1 && photo.format == FIF_JPEG &&
                                   FreeImage_GetImageType(photo.bitmap.get()) == FIT_BITMAP &&
                                   FreeImage_GetBPP(photo.bitmap.get()) == 24;
            return true;
        },
        look, std::move(lookReader), -1, false);
}

bool IdentityOf(int fd, FileIdentity& identity) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return false;
    identity = FileIdentity{info.st_dev, info.st_ino, info.st_size,
                            info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                            info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    return true;
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    Problem unused;
    FilePtr file = OpenPhotoFile(path, unused);
    return file && IdentityOf(fileno(file.get()), identity);
}

ReadAhead::ReadAhead(const std::string& path, bool bitmap, bool ready, ReadPriority priority) : m_path(path) {
    m_failed.path = path;
    FilePtr file = OpenPhotoFile(path, m_failed);
    if (!file)
        return;
    IdentityOf(fileno(file.get()), m_identity);
    ReadingService& service = ReadingService::Current();
    ReaderProcess r = StartReader(service.Pool(), bitmap ? reader::Job::WorkingBitmap : reader::Job::WorkingImage,
                                  fileno(file.get()), m_failed, !ready);
    if (!r)
        return;
    file.reset(); // the reader has its own descriptor now
    const bool behind = priority == ReadPriority::Behind;
    // Behind whatever the user waits for: a core is given to this read only when it is free.
    if (behind)
        setpriority(PRIO_PROCESS, id_t(r.Pid()), kBehind);
    const milliseconds deadline = service.Deadline();
    // A thread that cannot be had ends the reader with the lambda that holds it.
    auto work = [this, r = std::move(r), deadline, bitmap, path, behind]() mutable -> Result<PrefetchedPhoto> {
        if (behind)
            setpriority(PRIO_PROCESS, id_t(gettid()), kBehind); // this thread only
        reader::Reply reply{};
        UniqueFd memoryFile;
        WorkDeadline limit(deadline);
        const Awaited awaited = AwaitAnswer(r, limit, reply, memoryFile,
                                            [this](milliseconds) { return !m_cancel.load(); });
        // Reaped now only to learn how it ended; one that answered goes once its answer is taken.
        const bool outOfTime = awaited == Awaited::Ended && r.EndAndReap();
        r.Signal();
        m_answered = awaited == Awaited::Answered;
        Result<PrefetchedPhoto> result =
            awaited != Awaited::Answered
                ? Result<PrefetchedPhoto>(Unanswered(awaited, outOfTime, reply))
                : TakeAnswer<PrefetchedPhoto>(
                      reply, memoryFile, wire::Deadline(limit.RebuildBy(), &m_cancel),
                      [bitmap](PrefetchedPhoto& photo, Problem& problem, const reader::Reply&, int fd,
                               wire::Deadline by) {
                          if (!bitmap)
                              return (photo.image = wire::ReadImage(fd, problem, by)) != nullptr;
                          photo.bitmap = wire::ReadBitmap(fd, problem, by);
                          if (photo.bitmap && (FreeImage_GetBPP(photo.bitmap.get()) != 24 ||
                                               FreeImage_GetImageType(photo.bitmap.get()) != FIT_BITMAP))
                              problem.Fail(ProblemKind::DecoderStopped, kMalformed);
                          return photo.bitmap && !problem.Failed();
                      });
        if (!result.ok())
            result.problem().path = path;
        return result;
    };
    try {
        m_work = std::make_unique<WorkAside<Result<PrefetchedPhoto>>>(std::move(work));
    } catch (const std::system_error&) {
        m_failed.Fail(ProblemKind::OutOfMemory, "There is not enough memory to read the photo.");
    }
}

ReadAhead::~ReadAhead() {
    m_cancel = true;
    m_work.reset(); // the thread sees the cancel within milliseconds
}

bool ReadAhead::IsIn() const {
    return !m_work || m_work->Ready();
}

bool ReadAhead::StillTheFileAt(const std::string& path) const {
    FileIdentity now;
    return path == m_path && IdentityOf(path, now) && now == m_identity;
}

Result<PrefetchedPhoto> ReadAhead::Take() {
    if (!m_work)
        return std::move(m_failed);
    {
        ReadingService& service = ReadingService::Current();
        const ReadingService::Reading mark(service);
        service.AwaitWork([this] { return m_work->Ready(); }, m_cancel); // the thread sees a cancel within milliseconds
    }
    Result<PrefetchedPhoto> result = m_work->Take();
    if (m_cancel && result.ok()) {
        Problem cancelled = Failure(ProblemKind::Cancelled, "The read was cancelled.");
        cancelled.path = m_path;
        return cancelled;
    }
    return result;
}

ReadImageResult ReadWorkingImageOf(const std::string& path) {
    Problem opened;
    FilePtr file = OpenPhotoFile(path, opened);
    if (!file)
        return opened;
    return Read<WorkingImageRead>(reader::MakeRequest(reader::Job::WorkingImage), fileno(file.get()), path,
                                  [](WorkingImageRead& read, Problem& problem, const reader::Reply&, int memoryFile,
                                     wire::Deadline by) {
                                      return (read.image = wire::ReadImage(memoryFile, problem, by)) != nullptr;
                                  });
}

namespace {

// Beside the bytes it starts from, an answer may hold the source file's metadata (no more than the
// source file) and a thumbnail made anew.
constexpr std::uint64_t kMetadataMargin = 1 << 20;

// A saving job: the reader answers with an encoded file's bytes. A reader that was taken over could
// send anything to be written as the photo: the answer may be no larger than `ownBytes` (what it
// starts from, beside the source file) and the metadata it may carry, and must pass `fits`.
template <typename Fits>
EncodedResult Encoded(const reader::Request& request, const std::string& sourcePath, int second,
                      std::uint64_t ownBytes, Fits fits) {
    Problem opened;
    FilePtr file = OpenPhotoFile(sourcePath, opened);
    if (!file)
        return opened;
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0) {
        opened.Fail(ProblemKind::CannotOpen, "The photo file could not be read.");
        opened.path = sourcePath;
        return opened;
    }
    const std::uint64_t most = ownBytes + std::uint64_t(std::max<off_t>(info.st_size, 0)) + kMetadataMargin;
    EncodedResult result = Read<EncodedFile>(
        request, fileno(file.get()), sourcePath,
        [most](EncodedFile& answer, Problem& problem, const reader::Reply&, int memoryFile, wire::Deadline by) {
            return wire::ReadBytes(memoryFile, answer.bytes, problem, by, most);
        },
        nullptr, {}, second);
    if (result.ok() && !fits(std::span<const std::uint8_t>(result->bytes))) {
        Problem malformed = Failure(ProblemKind::DecoderStopped, kMalformed);
        malformed.path = sourcePath;
        return malformed;
    }
    return result;
}

} // namespace

EncodedResult TurnJpegLosslessly(const std::string& sourcePath, Turn edits, std::uint64_t width,
                                 std::uint64_t height) {
    reader::Request request = reader::MakeRequest(reader::Job::TurnJpeg);
    request.turn = std::uint32_t(edits);
    request.width = width;
    request.height = height;
    return Encoded(request, sourcePath, -1, 0, [width, height](std::span<const std::uint8_t> answer) {
        return IsJpegOfSize(answer, width, height);
    });
}

EncodedResult CarryMetadataInto(const std::string& sourcePath, const std::vector<std::uint8_t>& encoded,
                                std::uint64_t width, std::uint64_t height) {
    Problem why;
    const UniqueFd memoryFile(wire::WriteBytes(encoded.data(), encoded.size(), why));
    if (!memoryFile)
        return why;
    reader::Request request = reader::MakeRequest(reader::Job::CarryMetadata);
    request.width = width;
    request.height = height;
    return Encoded(request, sourcePath, memoryFile.Get(), encoded.size(), [&encoded](std::span<const std::uint8_t> answer) {
        return SameImageData(encoded, answer);
    });
}

} // namespace lumora
