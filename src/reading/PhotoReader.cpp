#include "reading/PhotoReader.h"

#include "reading/ReaderProtocol.h"
#include "reading/WireFormat.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPumpEvery{10};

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

class ReaderService {
public:
    ~ReaderService() {
        Discard(m_warm);
        for (pid_t pid : m_exited)
            waitpid(pid, nullptr, 0);
    }

    ReadWaiter* waiter = nullptr;
    milliseconds deadline{30000};
    int reading = 0;

    void DiscardWarm() { Discard(m_warm); }

    void Warm() {
        ReapExited();
        if (!m_warm)
            m_warm = Spawn();
    }

    // Sends the request to a ready reader; false when none could be started.
    bool Start(reader::Job job, int fd, Reader& out, Problem& problem) {
        ReapExited();
        const reader::Request request{reader::kRequestMagic, job};
        for (int attempt = 0; attempt < 2; ++attempt) {
            Reader r = m_warm ? std::exchange(m_warm, Reader{}) : Spawn();
            if (!r)
                break;
            if (reader::SendMessage(r.socket, &request, sizeof request, fd)) {
                out = r;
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
    void Explain(Reader& r, Problem& problem) {
        close(r.socket);
        // One that answered nonsense may still run: it goes too. One that ended keeps its status.
        kill(r.pid, SIGKILL);
        int status = 0;
        pid_t pid;
        do
            pid = waitpid(r.pid, &status, 0);
        while (pid < 0 && errno == EINTR);
        r = Reader{};
        if (pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
            problem.Fail(ProblemKind::TooSlow, "Reading it took more processor time than Lumora allows.");
        else
            problem.Fail(ProblemKind::DecoderStopped, "The decoder stopped.");
    }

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
    Reader m_warm;
    std::vector<pid_t> m_exited;
};

ReaderService& Service() {
    static ReaderService service;
    return service;
}

// Waits for the reader's answer within the deadline, keeping the window alive through the
// waiter. The answer is read here; on no answer the reader is gone (ended, killed) and
// `problem` says why.
bool AwaitReply(Reader& r, reader::Reply& reply, int& memoryFile, Problem& problem) {
    ReaderService& service = Service();
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    bool answered = false;
    for (;;) {
        const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (waited >= service.deadline) {
            service.Discard(r);
            problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
            break;
        }
        const milliseconds slice =
            service.waiter ? std::min(kPumpEvery, service.deadline - waited) : service.deadline - waited;
        pollfd ready{r.socket, POLLIN, 0};
        const int n = poll(&ready, 1, int(slice.count()));
        if (n > 0) {
            const long got = reader::ReceiveMessage(r.socket, &reply, sizeof reply, memoryFile);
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
    if (waiting)
        service.waiter->End();
    return answered;
}

// One read in a reader: the request, the wait, the answer. The result's problem names `path`.
template <typename Result, typename Rebuild>
Result Read(reader::Job job, int fd, const std::string& path, Rebuild rebuild) {
    ReaderService& service = Service();
    Result result;
    ++service.reading;
    Reader r;
    reader::Reply reply{};
    int memoryFile = -1;
    if (service.Start(job, fd, r, result) && AwaitReply(r, reply, memoryFile, result)) {
        static_cast<Problem&>(result) = reader::ProblemOf(reply);
        result.jpeg = reply.jpeg;
        if (!result && memoryFile < 0)
            result.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
        else if (!result)
            rebuild(result, reply, memoryFile);
    }
    if (memoryFile >= 0)
        close(memoryFile);
    --service.reading;
    result.path = path;
    // The next reader comes up while the user looks at this photo.
    service.Warm();
    return result;
}

} // namespace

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

void DiscardWarmReader() {
    Service().DiscardWarm();
}

bool ReadInProgress() {
    return Service().reading > 0;
}

DecodeResult ReadDisplayBitmap(FilePtr file, const std::string& path) {
    return Read<DecodeResult>(reader::Job::DisplayBitmap, fileno(file.get()), path,
                              [](DecodeResult& result, const reader::Reply& reply, int memoryFile) {
                                  result.format = FREE_IMAGE_FORMAT(reply.format);
                                  result.bitmap = wire::ReadBitmap(memoryFile, result);
                              });
}

ReadImageResult ReadWorkingImageOf(const std::string& path) {
    ReadImageResult opened;
    FilePtr file = OpenPhotoFile(path, opened);
    if (!file)
        return opened;
    return Read<ReadImageResult>(reader::Job::WorkingImage, fileno(file.get()), path,
                                 [](ReadImageResult& result, const reader::Reply&, int memoryFile) {
                                     result.image = wire::ReadImage(memoryFile, result);
                                 });
}

} // namespace lumora
