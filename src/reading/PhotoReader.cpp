#include "reading/PhotoReader.h"

#include "imaging/FileSignatures.h"
#include "imaging/PhotoLimits.h"
#include "reading/ReadAhead.h"

#include "reading/ReaderProtocol.h"
#include "reading/WireFormat.h"

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <thread>
#include <vector>

extern char** environ;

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

struct Reader {
    pid_t pid = -1;
    int socket = -1;
    explicit operator bool() const { return pid > 0; }
};

bool IsExecutable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Next to the program in the build tree and in an installed bin/, or in libexec/lumora after
// an install that keeps helpers out of the path. LUMORA_READER names another (the tests' own
// executables live elsewhere).
std::string FindReaderExecutable() {
    if (const char* named = std::getenv("LUMORA_READER"); named && *named)
        return named;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string folder(self, std::size_t(n));
    folder.resize(folder.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + reader::kExecutableName, folder + "../libexec/lumora/" + reader::kExecutableName})
        if (IsExecutable(candidate))
            return candidate;
    return {};
}

// The program's environment, and one setting more: the reader's large allocations (the decoded
// photo, the library's buffers) in huge pages, which on a 24 MP photo saves more time than
// handing the photo over costs.
std::vector<std::string> ReaderEnvironment() {
    constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
    constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> environment;
    bool tuned = false;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable = *entry;
        if (variable.starts_with(kTunables)) {
            variable += (variable.size() > kTunables.size() ? ":" : "") + std::string(kHugePages);
            tuned = true;
        }
        environment.push_back(std::move(variable));
    }
    if (!tuned)
        environment.push_back(std::string(kTunables) + kHugePages);
    return environment;
}

// Ends a reader and reaps it: one that answered nonsense may still run, one that ended keeps its
// status. True when it was stopped for using up its processor time.
bool EndAndReap(Reader& r) {
    close(r.socket);
    kill(r.pid, SIGKILL);
    int status = 0;
    pid_t pid;
    do
        pid = waitpid(r.pid, &status, 0);
    while (pid < 0 && errno == EINTR);
    r = Reader{};
    return pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
}

// The problem of a reader that ended without an answer.
void FailAsEnded(bool outOfTime, Problem& problem) {
    if (outOfTime)
        problem.Fail(ProblemKind::TooSlow, "Reading it took more processor time than Lumora allows.");
    else
        problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
}

class ReaderService {
public:
    ~ReaderService() {
        DiscardWarm();
        for (pid_t pid : m_exited)
            waitpid(pid, nullptr, 0);
    }

    ReadWaiter* waiter = nullptr;
    // The longest any read may take, whatever its notes say.
    milliseconds deadline{120000};
    int reading = 0;
    std::atomic<std::uint64_t> started = 0; // files handed to a reader

    void DiscardWarm() {
        for (Reader& r : m_warm)
            Discard(r);
        m_searched = false; // the next reader is looked for anew (LUMORA_READER may have changed)
    }

    void Warm() {
        ReapExited();
        // Two: an open reads the photo and, beside it, a first look at it.
        for (Reader& r : m_warm)
            if (!r)
                r = Spawn();
    }

    // Whether each reader kept ready has said it is (its note waits in the socket, unread),
    // waiting up to `wait` for each.
    bool WarmReady(milliseconds wait) {
        for (const Reader& r : m_warm) {
            pollfd ready{r.socket, POLLIN, 0};
            if (!r || poll(&ready, 1, int(wait.count())) <= 0 || !(ready.revents & POLLIN))
                return false;
        }
        return true;
    }

    // Sends the request to a ready reader (a fresh one when `fresh`: the one kept ready is for the
    // read the user waits for); false when none could be started.
    bool Start(reader::Job job, int fd, Reader& out, Problem& problem, bool fresh = false,
               unsigned previewSize = 0) {
        reader::Request request{};
        request.job = job;
        request.previewSize = previewSize;
        return Start(request, fd, -1, out, problem, fresh);
    }
    // The same for a request of any shape; `second`, when there is one, follows in a message
    // of its own (a saving job's encoded photo).
    bool Start(reader::Request request, int fd, int second, Reader& out, Problem& problem, bool fresh = false) {
        ReapExited();
        request.magic = reader::kRequestMagic;
        const std::uint32_t follows = reader::kRequestMagic;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Reader r = fresh ? Spawn() : TakeWarm();
            if (!r)
                break;
            if (reader::SendMessage(r.socket, &request, sizeof request, fd) &&
                (second < 0 || reader::SendMessage(r.socket, &follows, sizeof follows, second))) {
                out = r;
                ++started;
                return true;
            }
            Discard(r); // it died while idle: take a fresh one
        }
        problem.Fail(ProblemKind::CannotOpen, m_executable.empty()
                                                  ? "Lumora's photo reader (lumora-reader) is missing."
                                                  : "Lumora's photo reader could not be started.");
        return false;
    }

    // Ends the reader whatever state it is in, and reaps it later.
    void Discard(Reader& r) {
        if (!r)
            return;
        kill(r.pid, SIGKILL);
        close(r.socket);
        m_exited.push_back(r.pid);
        r = Reader{};
    }

    // How a reader that answered nothing ended.
    void Explain(Reader& r, Problem& problem) { FailAsEnded(EndAndReap(r), problem); }

private:
    Reader Spawn() {
        if (!m_searched) {
            m_executable = FindReaderExecutable();
            m_searched = true;
        }
        if (m_executable.empty())
            return {};
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return {};
        // Above the reader's socket number, so that moving it there really clears close-on-exec.
        const int theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, reader::kSocketFd + 1);
        close(pair[1]);
        if (theirs < 0) {
            close(pair[0]);
            return {};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, reader::kSocketFd);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::string serve = reader::kServeArgument;
        char* argv[] = {m_executable.data(), serve.data(), nullptr};
        std::vector<std::string> environment = ReaderEnvironment();
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, m_executable.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(theirs);
        if (failed != 0) {
            close(pair[0]);
            return {};
        }
        return Reader{pid, pair[0]};
    }

    void ReapExited() {
        std::erase_if(m_exited, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    }

    std::string m_executable;
    bool m_searched = false;
    Reader TakeWarm() {
        for (Reader& r : m_warm)
            if (r)
                return std::exchange(r, Reader{});
        return Spawn();
    }

    Reader m_warm[2];
    std::vector<pid_t> m_exited;
};

ReaderService& Service() {
    static ReaderService service;
    return service;
}

// A reader's answer made the result: its problem, or what `rebuild` makes of the memory file.
template <typename Result, typename Rebuild>
void TakeAnswer(Result& result, const reader::Reply& reply, int memoryFile, Clock::time_point by, Rebuild rebuild) {
    static_cast<Problem&>(result) = reader::ProblemOf(reply);
    result.jpeg = reply.jpeg;
    if (!result && memoryFile < 0)
        result.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
    else if (!result)
        rebuild(result, reply, memoryFile, by);
}

// A first look read beside the photo (see FirstLook): its reader and where it goes.
struct SideRead {
    Reader reader;
    const FirstLook* look = nullptr;
};

// The side reader has answered: the first look, rebuilt, goes to its receiver when it is good.
void ReceiveFirstLook(SideRead& side) {
    ReaderService& service = Service();
    reader::Reply reply{};
    int memoryFile = -1;
    const long got = reader::ReceiveMessage(side.reader.socket, &reply, sizeof reply, memoryFile);
    if (got == long(sizeof reply) && (reply.magic == reader::kReadyMagic || reply.magic == reader::kHeaderMagic))
        return; // on its way
    service.Discard(side.reader);
    DecodeResult look;
    if (got == long(sizeof reply) && reply.magic == reader::kReplyMagic)
        TakeAnswer(look, reply, memoryFile, Clock::now() + kDecodeTime,
                   [](DecodeResult& result, const reader::Reply& answer, int fd, Clock::time_point by) {
                       result.bitmap = wire::ReadBitmap(fd, result, by);
                       // The photo's own decode will serve as its working image, as far as its
                       // header tells.
                       result.asWorkingImage = answer.asWorkingImage == 1;
                   });
    if (memoryFile >= 0)
        close(memoryFile);
    if (look.bitmap && !IsOversize(look.width, look.height) && look.width > 0 && look.height > 0)
        side.look->shown(look);
}

// Waits for the reader's answer within the deadline, keeping the window alive through the
// waiter. The answer is read here; on no answer the reader is gone (ended, killed) and
// `problem` says why.
// With a side read, its first look is received on the way.
bool AwaitReply(Reader& r, WorkDeadline& limit, reader::Reply& reply, int& memoryFile, Problem& problem,
                SideRead* side = nullptr) {
    ReaderService& service = Service();
    bool waiting = false;
    bool answered = false;
    for (;;) {
        const milliseconds waited = limit.Waited(), left = limit.Left();
        if (left <= milliseconds(0)) {
            service.Discard(r);
            problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
            break;
        }
        const milliseconds slice = service.waiter ? std::min(kPumpEvery, left) : left;
        pollfd ready[2] = {{r.socket, POLLIN, 0},
                           {side && side->reader ? side->reader.socket : -1, POLLIN, 0}};
        const int n = poll(ready, 2, int(slice.count()));
        if (n > 0 && ready[1].revents != 0) {
            ReceiveFirstLook(*side);
            if (ready[0].revents == 0)
                continue;
        }
        if (n > 0 && ready[0].revents != 0) {
            const long got = reader::ReceiveMessage(r.socket, &reply, sizeof reply, memoryFile);
            if (got == long(sizeof reply) && limit.Note(reply))
                continue;
            answered = got == long(sizeof reply) && reply.magic == reader::kReplyMagic;
            if (answered)
                service.Discard(r); // it exits by itself; this only makes sure
            else
                service.Explain(r, problem);
            break;
        }
        if (n < 0 && errno != EINTR) {
            service.Discard(r);
            problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
            break;
        }
        if (!service.waiter)
            continue;
        if (!waiting) {
            service.waiter->Begin();
            waiting = true;
        }
        if (!service.waiter->KeepWaiting(waited)) {
            service.Discard(r);
            problem.Fail(ProblemKind::Cancelled, "The read was cancelled.");
            break;
        }
    }
    if (side)
        service.Discard(side->reader); // the photo itself came first: no first look is needed
    if (waiting)
        service.waiter->End();
    return answered;
}

// Waits for a reader's answer, away from the service and the waiter, so that it may run on a
// thread of its own: until the deadline or `cancel`. The reader is ended and reaped here; the
// answer, when there is one, is reply and memoryFile.
bool CollectReply(Reader r, WorkDeadline& limit, const std::atomic<bool>& cancel, reader::Reply& reply,
                  int& memoryFile, Problem& problem) {
    bool answered = false, ended = false;
    for (;;) {
        const milliseconds left = limit.Left();
        if (cancel) {
            problem.Fail(ProblemKind::Cancelled, "The read was cancelled.");
            break;
        }
        if (left <= milliseconds(0)) {
            problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
            break;
        }
        pollfd ready{r.socket, POLLIN, 0};
        const int n = poll(&ready, 1, int(std::min(kPumpEvery, left).count()));
        if (n > 0) {
            const long got = reader::ReceiveMessage(r.socket, &reply, sizeof reply, memoryFile);
            if (got == long(sizeof reply) && limit.Note(reply))
                continue;
            answered = got == long(sizeof reply) && reply.magic == reader::kReplyMagic;
            ended = !answered;
            break;
        }
        if (n < 0 && errno != EINTR) {
            problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
            break;
        }
    }
    const bool outOfTime = EndAndReap(r);
    if (ended)
        FailAsEnded(outOfTime, problem);
    return answered;
}

// One read in a reader: the request, the wait, the answer. The result's problem names `path`.
// Then the next readers come up, unless `warm` is false and the read succeeded: after the photo
// the user waits for, that is the program's to ask for once it is on screen (WarmUpReader), so
// that their start does not take a processor from the copy and the paint.
template <typename Result, typename Rebuild>
Result Read(const reader::Request& request, int fd, const std::string& path, Rebuild rebuild,
            SideRead* side = nullptr, int second = -1, bool warm = true) {
    ReaderService& service = Service();
    Result result;
    ++service.reading;
    Reader r;
    reader::Reply reply{};
    int memoryFile = -1;
    WorkDeadline limit(service.deadline);
    if (service.Start(request, fd, second, r, result) && AwaitReply(r, limit, reply, memoryFile, result, side))
        TakeAnswer(result, reply, memoryFile, limit.RebuildBy(), rebuild);
    if (memoryFile >= 0)
        close(memoryFile);
    --service.reading;
    result.path = path;
    if (warm || result)
        service.Warm();
    return result;
}

reader::Request JobRequest(reader::Job job) {
    reader::Request request{};
    request.job = job;
    return request;
}

} // namespace

void WaitForWork(const std::function<bool(milliseconds)>& readyWithin, std::atomic<bool>& cancel,
                 const std::function<int()>& progress) {
    ReadWaiter* waiter = Service().waiter;
    if (!waiter) {
        while (!readyWithin(milliseconds(1000))) {
        }
        return;
    }
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    while (!readyWithin(kPumpEvery)) {
        if (!waiting) {
            waiter->Begin();
            waiting = true;
        }
        const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (progress)
            waiter->ShowProgress(progress(), waited);
        if (!waiter->KeepWaiting(waited))
            cancel = true;
    }
    if (waiting)
        waiter->End();
}

void SetReadWaiter(ReadWaiter* waiter) {
    Service().waiter = waiter;
}

void SetReadDeadline(std::chrono::milliseconds deadline) {
    Service().deadline = std::max(deadline, milliseconds(1));
}

std::chrono::milliseconds ReadDeadline() {
    return Service().deadline;
}

void WarmUpReader() {
    Service().Warm();
}

bool WaitForReadyReaders(std::chrono::milliseconds bound) {
    ReaderService& service = Service();
    const auto until = Clock::now() + bound;
    service.Warm();
    while (!service.WarmReady(milliseconds(10))) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(milliseconds(5)); // one that ended says so at once
    }
    return true;
}

void DiscardWarmReader() {
    Service().DiscardWarm();
}

bool ReadInProgress() {
    return Service().reading > 0;
}

std::uint64_t ReadsStarted() {
    return Service().started;
}

namespace {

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
    SideRead side;
    if (firstLook && firstLook->size > 0 && firstLook->shown && WorthAFirstLook(fileno(file.get()), path)) {
        // The same file opened once more: two readers must not share one file position.
        Problem unused;
        FilePtr again = OpenPhotoFile(path, unused);
        FileIdentity mine, theirs;
        if (again && IdentityOf(fileno(file.get()), mine) && IdentityOf(fileno(again.get()), theirs) &&
            mine == theirs &&
            Service().Start(reader::Job::Preview, fileno(again.get()), side.reader, unused, false,
                            firstLook->size))
            side.look = firstLook;
    }
    return Read<DecodeResult>(
        JobRequest(reader::Job::DisplayBitmap), fileno(file.get()), path,
        [](DecodeResult& result, const reader::Reply& reply, int memoryFile, Clock::time_point by) {
            // A number outside what FreeImage's enumeration can hold is no format (and no value
            // of it to convert to).
            result.format = reply.format >= -1 && reply.format <= 63 ? FREE_IMAGE_FORMAT(reply.format) : FIF_UNKNOWN;
            result.bitmap = wire::ReadBitmap(memoryFile, result, by);
            // Only a 24-bit JPEG can be one: anything else is read for editing as before.
            result.asWorkingImage = reply.asWorkingImage == 1 && result.format == FIF_JPEG && result.bitmap &&
                                    FreeImage_GetImageType(result.bitmap.get()) == FIT_BITMAP &&
                                    FreeImage_GetBPP(result.bitmap.get()) == 24;
        },
        side.look ? &side : nullptr, -1, false);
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

ReadAhead::ReadAhead(const std::string& path, bool bitmap, bool ready) : m_path(path) {
    m_failed.path = path;
    FilePtr file = OpenPhotoFile(path, m_failed);
    if (!file)
        return;
    IdentityOf(fileno(file.get()), m_identity);
    ReaderService& service = Service();
    Reader r;
    if (!service.Start(bitmap ? reader::Job::WorkingBitmap : reader::Job::WorkingImage, fileno(file.get()), r,
                       m_failed, !ready))
        return;
    file.reset(); // the reader has its own descriptor now
    // Behind whatever the user waits for: a core is given to this read only when it is free.
    setpriority(PRIO_PROCESS, id_t(r.pid), kBehind);
    const milliseconds deadline = service.deadline;
    m_result = std::async(std::launch::async, [this, r, deadline, bitmap, path] {
        setpriority(PRIO_PROCESS, id_t(gettid()), kBehind); // this thread only
        PrefetchedPhoto result;
        reader::Reply reply{};
        int memoryFile = -1;
        WorkDeadline limit(deadline);
        if (CollectReply(r, limit, m_cancel, reply, memoryFile, result))
            TakeAnswer(result, reply, memoryFile, limit.RebuildBy(),
                       [bitmap](PrefetchedPhoto& photo, const reader::Reply&, int fd, Clock::time_point by) {
                           if (bitmap)
                               photo.bitmap = wire::ReadBitmap(fd, photo, by);
                           else
                               photo.image = wire::ReadImage(fd, photo, by);
                       });
        if (memoryFile >= 0)
            close(memoryFile);
        if (result.bitmap && (FreeImage_GetBPP(result.bitmap.get()) != 24 ||
                              FreeImage_GetImageType(result.bitmap.get()) != FIT_BITMAP)) {
            result.bitmap.reset();
            result.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
        }
        result.path = path;
        return result;
    });
}

ReadAhead::~ReadAhead() {
    m_cancel = true;
    if (m_result.valid())
        m_result.wait();
}

bool ReadAhead::StillTheFileAt(const std::string& path) const {
    FileIdentity now;
    return path == m_path && IdentityOf(path, now) && now == m_identity;
}

PrefetchedPhoto ReadAhead::Take() {
    if (!m_result.valid())
        return std::move(m_failed);
    ReaderService& service = Service();
    ++service.reading;
    WaitForWork(
        [this](milliseconds within) { return m_result.wait_for(within) == std::future_status::ready; },
        m_cancel); // the thread sees a cancel within a few milliseconds
    --service.reading;
    PrefetchedPhoto result = m_result.get();
    if (m_cancel && !result) {
        result.image.reset();
        result.bitmap.reset();
        result.Fail(ProblemKind::Cancelled, "The read was cancelled.");
    }
    return result;
}

ReadImageResult ReadWorkingImageOf(const std::string& path) {
    ReadImageResult opened;
    FilePtr file = OpenPhotoFile(path, opened);
    if (!file)
        return opened;
    return Read<ReadImageResult>(JobRequest(reader::Job::WorkingImage), fileno(file.get()), path,
                                 [](ReadImageResult& result, const reader::Reply&, int memoryFile,
                                    Clock::time_point by) { result.image = wire::ReadImage(memoryFile, result, by); });
}

namespace {

enum class FileKind { Other, Jpeg, Png, Tiff };

// What the first bytes say the file is, as far as a save writes it.
FileKind KindOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto startsWith = [&bytes](std::initializer_list<std::uint8_t> prefix) {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    };
    if (IsJpegSignature(bytes.data(), bytes.size()))
        return FileKind::Jpeg;
    if (bytes.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, bytes.begin()))
        return FileKind::Png;
    if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42}))
        return FileKind::Tiff;
    return FileKind::Other;
}

// A saving job: the reader answers with an encoded file's bytes, which must at least be a file of
// the kind asked for (a reader that was taken over could send anything to be written as the photo).
EncodedResult Encoded(const reader::Request& request, const std::string& sourcePath, int second, FileKind kind) {
    EncodedResult opened;
    FilePtr file = OpenPhotoFile(sourcePath, opened);
    if (!file)
        return opened;
    EncodedResult result = Read<EncodedResult>(
        request, fileno(file.get()), sourcePath,
        [](EncodedResult& answer, const reader::Reply&, int memoryFile, Clock::time_point by) {
            wire::ReadBytes(memoryFile, answer.bytes, answer, by);
        },
        nullptr, second);
    if (!result && KindOf(result.bytes) != kind) {
        result.bytes.clear();
        result.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
    }
    return result;
}

} // namespace

EncodedResult TurnJpegLosslessly(const std::string& sourcePath, Turn edits, std::uint64_t width,
                                 std::uint64_t height) {
    reader::Request request = JobRequest(reader::Job::TurnJpeg);
    request.turn = std::uint32_t(edits);
    request.width = width;
    request.height = height;
    return Encoded(request, sourcePath, -1, FileKind::Jpeg);
}

EncodedResult CarryMetadataInto(const std::string& sourcePath, const std::vector<std::uint8_t>& encoded,
                                std::uint64_t width, std::uint64_t height) {
    Problem why;
    const int memoryFile = wire::WriteBytes(encoded.data(), encoded.size(), why);
    if (memoryFile < 0) {
        EncodedResult failed;
        static_cast<Problem&>(failed) = why;
        return failed;
    }
    reader::Request request = JobRequest(reader::Job::CarryMetadata);
    request.width = width;
    request.height = height;
    EncodedResult result = Encoded(request, sourcePath, memoryFile, KindOf(encoded));
    close(memoryFile);
    return result;
}

} // namespace lumora
