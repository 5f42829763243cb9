/*
 * Starts reader processes, ends them and reaps them. A spawn makes a socket pair, gives the child
 * one end under a fixed descriptor number and keeps the other, so a live ReaderProcess holds both
 * a pid and the socket to it. A killed child still has to be collected by waitpid: the object does
 * this by blocking, while the pool takes over the pid and collects it on a later call. A pid has
 * one owner at a time, and -1 marks an object with nothing left to end.
 */
#include "reading/ReaderProcess.h"

#include "protocol/ReaderProtocol.h"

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

extern char** environ;

namespace lumora {
namespace {

bool IsExecutable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Next to the program in the build tree and in an installed bin/, or in libexec/lumora after
// an install that keeps helpers out of the path. LUMORA_READER names another (the tests' own
// executables live elsewhere).
std::string FindReaderExecutable() {
    // Taken as it stands, without the check the other candidates get; an empty value counts as not
    // set.
    if (const char* named = std::getenv("LUMORA_READER"); named && *named)
        return named;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length it returned sets the end of the string.
    std::string folder(self, std::size_t(n));
    // Cuts after the last slash and keeps it: "/usr/bin/lumora" becomes "/usr/bin/", ready for a
    // name to be appended.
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
            // The variable holds a colon-separated list, so what the user set is kept:
            // "GLIBC_TUNABLES=a=1" becomes "GLIBC_TUNABLES=a=1:glibc.malloc.hugetlb=1". An empty
            // list gets no colon.
            variable += (variable.size() > kTunables.size() ? ":" : "") + std::string(kHugePages);
            tuned = true;
        }
        environment.push_back(std::move(variable));
    }
    if (!tuned)
        environment.push_back(std::string(kTunables) + kHugePages);
    return environment;
}

// The spawn attributes, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

ReaderProcess ReaderProcess::Spawn(const std::string& executable) {
    if (executable.empty())
        return {};
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries. SOCK_CLOEXEC keeps both ends out of other programs
    // started from this process.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    UniqueFd ours(pair[0]);
    UniqueFd theirsLow(pair[1]);
    // Above the reader's socket number, so that moving it there really clears close-on-exec.
    UniqueFd theirs(fcntl(theirsLow.Get(), F_DUPFD_CLOEXEC, reader::kSocketFd + 1));
    theirsLow.Reset();
    if (!theirs)
        return {};
    SpawnSetup setup;
    // Runs in the child only. The copy made there is the one end that survives the exec, as the
    // others are all close-on-exec.
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.Get(), reader::kSocketFd);
    // Blocked and ignored signals are inherited across an exec. The empty mask and the two
    // defaults give the reader the same start whichever thread spawns it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = executable;
    std::string serve = reader::kServeArgument;
    char* argv[] = {program.data(), serve.data(), nullptr};
    // Must outlive the spawn call: envp holds pointers into these strings, taken once the vector
    // has stopped growing.
    std::vector<std::string> environment = ReaderEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data()) != 0)
        return {};
    // The child's end closes here as `theirs` goes. With no copy left in this process, the
    // reader's exit shows on our socket as a hang-up.
    return ReaderProcess(pid, std::move(ours));
}

// Leaves the other object with pid -1, so that its destructor neither kills nor waits for the
// process now held here.
ReaderProcess::ReaderProcess(ReaderProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_socket(std::move(other.m_socket)) {}

ReaderProcess& ReaderProcess::operator=(ReaderProcess&& other) noexcept {
    if (this != &other) {
        // The reader held so far is ended first, which blocks until it is reaped; overwriting its
        // pid would leave it running.
        EndAndReap();
        m_pid = std::exchange(other.m_pid, -1);
        m_socket = std::move(other.m_socket);
    }
    return *this;
}

bool ReaderProcess::EndAndReap() noexcept {
    if (m_pid <= 0)
        return false;
    m_socket.Reset();
    // Harmless to a reader that has already died: until waitpid collects it, its pid is not reused
    // and its status keeps the first cause. This is how SIGXCPU can still be seen below.
    kill(m_pid, SIGKILL);
    int status = 0;
    pid_t pid;
    do
        pid = waitpid(m_pid, &status, 0);
    while (pid < 0 && errno == EINTR);
    m_pid = -1;
    return pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
}

// Keeps the pid, unlike Kill(), so EndAndReap() can still collect the process.
void ReaderProcess::Signal() noexcept {
    m_socket.Reset();
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
}

pid_t ReaderProcess::Kill() noexcept {
    m_socket.Reset();
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
    return std::exchange(m_pid, -1);
}

// Retiring the kept readers first puts their pids among those waited for. All have been sent
// SIGKILL, so the waits are short.
ReaderPool::~ReaderPool() {
    DiscardWarm();
    for (pid_t pid : m_retired)
        waitpid(pid, nullptr, 0);
}

ReaderProcess ReaderPool::Spawn() {
    // One search serves all later spawns, also when it found nothing; DiscardWarm() makes the next
    // spawn search again.
    if (!m_searched) {
        m_executable = FindReaderExecutable();
        m_searched = true;
    }
    return ReaderProcess::Spawn(m_executable);
}

void ReaderPool::Warm() {
    ReapRetired();
    for (ReaderProcess& r : m_warm)
        if (!r)
            r = Spawn();
}

bool ReaderPool::WarmReady(std::chrono::milliseconds wait) const {
    for (const ReaderProcess& r : m_warm) {
        // poll only looks: the reader's note stays in the socket for whoever takes the reader. The
        // wait applies to each one, so two readers at 10 ms can take 20 ms.
        pollfd ready{r.Socket(), POLLIN, 0};
        if (!r || poll(&ready, 1, int(wait.count())) <= 0 || !(ready.revents & POLLIN))
            return false;
    }
    return true;
}

void ReaderPool::DiscardWarm() {
    for (ReaderProcess& r : m_warm)
        Retire(r);
    m_searched = false;
}

ReaderProcess ReaderPool::Take(bool fresh) {
    ReapRetired();
    if (!fresh)
        for (ReaderProcess& r : m_warm)
            if (r)
                return std::move(r);
    return Spawn();
}

void ReaderPool::Retire(ReaderProcess& reader) {
    if (const pid_t pid = reader.Kill(); pid > 0)
        m_retired.push_back(pid);
}

const char* ReaderPool::WhyNone() const {
    return m_executable.empty() ? "Lumora's photo reader (lumora-reader) is missing."
                                : "Lumora's photo reader could not be started.";
}

void ReaderPool::ReapRetired() {
    // waitpid gives 0 while the process is still ending, and such a pid stays for the next call. A
    // pid means it was reaped now, -1 that there is nothing to collect; both leave the list.
    std::erase_if(m_retired, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

} // namespace lumora
