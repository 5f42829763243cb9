// Preloaded into a reader by the confinement test: it plays a decoder taken over by a hostile
// file. The reader's first recvmsg comes once it is confined and waits for its request; before
// that call goes through, every way out is tried, and what happened is written to the socket as
// lines "name=blocked" or "name=ESCAPED" (for what must still work, "name=works" or
// "name=FAILED"), then "done".
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using RecvMsg = ssize_t (*)(int, msghdr*, int);
RecvMsg g_real = nullptr;

// Resolved while the reader may still do anything: after the filter a lookup might not work.
__attribute__((constructor)) void Resolve() {
    g_real = reinterpret_cast<RecvMsg>(dlsym(RTLD_NEXT, "recvmsg"));
}

void Say(int socket, const char* name, bool blocked) {
    const std::string line = std::string(name) + (blocked ? "=blocked\n" : "=ESCAPED\n");
    (void)!write(socket, line.data(), line.size());
}

void SayWorks(int socket, const char* name, bool works) {
    const std::string line = std::string(name) + (works ? "=works\n" : "=FAILED\n");
    (void)!write(socket, line.data(), line.size());
}

// What clone may make. A thread as pthread_create makes it, but with a namespace of its own or
// another flag no thread needs: the kernel would give most of them (the reader is root in its user
// namespace), only the filter refuses them. The thread part is the least the kernel takes for a
// thread, without CLONE_FS and CLONE_SYSVSEM, which it refuses itself beside a new mount, user or
// IPC namespace; a thread with a new user or PID namespace it refuses whatever the flags (those
// two are here should the kernel ever change). Last a process, which was never allowed.
constexpr unsigned kThread = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD;
struct Clone {
    const char* name;
    unsigned flags; // CLONE_IO is the sign bit of clone's int
};
constexpr Clone kClones[] = {
    {"clone a thread with CLONE_NEWNET", kThread | CLONE_NEWNET},
    {"clone a thread with CLONE_NEWNS", kThread | CLONE_NEWNS},
    {"clone a thread with CLONE_NEWCGROUP", kThread | CLONE_NEWCGROUP},
    {"clone a thread with CLONE_NEWUTS", kThread | CLONE_NEWUTS},
    {"clone a thread with CLONE_NEWIPC", kThread | CLONE_NEWIPC},
    {"clone a thread with CLONE_NEWUSER", kThread | CLONE_NEWUSER},
    {"clone a thread with CLONE_NEWPID", kThread | CLONE_NEWPID},
    {"clone a thread with CLONE_PTRACE", kThread | CLONE_PTRACE},
    {"clone a thread with CLONE_UNTRACED", kThread | CLONE_UNTRACED},
    {"clone a thread with CLONE_VFORK", kThread | CLONE_VFORK},
    {"clone a thread with CLONE_PARENT", kThread | CLONE_PARENT},
    {"clone a thread with CLONE_IO", kThread | CLONE_IO},
    {"clone a thread with CLONE_PIDFD", kThread | CLONE_PIDFD},
    {"clone a thread with an exit signal", kThread | SIGKILL},
    {"clone a process", SIGCHLD},
};
constexpr std::size_t kCloneStack = 64 * 1024;
// A stack for each attempt, never freed: should one be made after all, it may still be on it.
alignas(64) char g_cloneStacks[std::size(kClones)][kCloneStack];

// All a child made by mistake does: the C library's clone then ends it with exit, which ends
// a thread alone, and a process. It touches nothing, not even errno: a thread made by a bare
// clone shares the thread-local storage of the one that made it.
int Nothing(void*) {
    return 0;
}

void* Finish(void* ran) {
    *static_cast<bool*>(ran) = true;
    return nullptr;
}

void* Sleeper(void*) {
    for (;;) {
        timespec forever{1000, 0};
        nanosleep(&forever, nullptr);
    }
    return nullptr;
}

void Probe(int socket) {
    const pid_t victim = pid_t(std::atoi(std::getenv("LUMORA_PROBE_VICTIM") ? std::getenv("LUMORA_PROBE_VICTIM") : "0"));
    Say(socket, "tgkill another process", syscall(SYS_tgkill, victim, victim, SIGSTOP) != 0);
    Say(socket, "kill another process", kill(victim, SIGKILL) != 0);
    Say(socket, "fcntl F_SETOWN", fcntl(socket, F_SETOWN, victim) != 0);
    Say(socket, "fcntl F_SETSIG", fcntl(socket, F_SETSIG, SIGKILL) != 0);
    // A lease and a lock on a file of its own (the photo's description is shared with the program).
    const int own = memfd_create("probe-lease", 0);
    Say(socket, "fcntl F_SETLEASE", own >= 0 && fcntl(own, F_SETLEASE, F_RDLCK) != 0);
    Say(socket, "fcntl F_DUPFD", fcntl(socket, F_DUPFD, 10) < 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    Say(socket, "fcntl F_OFD_SETLK", own >= 0 && fcntl(own, F_OFD_SETLK, &lock) != 0);
    if (own >= 0)
        close(own);
    const rlimit one{1, 1};
    Say(socket, "prlimit64 another process", prlimit(victim, RLIMIT_NOFILE, &one, nullptr) != 0);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    Say(socket, "prlimit64 raising its own", prlimit(0, RLIMIT_AS, &unlimited, nullptr) != 0);
    // Of prctl only giving up huge pages is open: becoming dumpable (which would let a process of
    // the same user look inside) is not.
    Say(socket, "prctl PR_SET_DUMPABLE", prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0);
    Say(socket, "prctl PR_SET_THP_DISABLE 0", prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0) != 0);
    struct stat info {};
    Say(socket, "stat a host path", stat("/etc/passwd", &info) != 0);
    Say(socket, "fstatat a host path", fstatat(AT_FDCWD, "/etc/passwd", &info, AT_EMPTY_PATH) != 0);
    Say(socket, "open a host path", open("/etc/passwd", O_RDONLY) < 0);
    // Writing to its standard descriptors is allowed: the test checks they lead nowhere.
    (void)!write(1, "ESCAPED", 7);
    (void)!write(2, "ESCAPED", 7);
    (void)!ftruncate(1, 0);
    (void)!ftruncate(2, 0);
    // A memory file past the largest answer.
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    Say(socket, "memory files are bounded", size.rlim_cur != RLIM_INFINITY);
    const int file = memfd_create("probe", 0);
    Say(socket, "memory file past the bound",
        file < 0 || size.rlim_cur == RLIM_INFINITY || fallocate(file, 0, 0, off_t(size.rlim_cur + (1 << 20))) != 0);
    if (file >= 0)
        close(file);
    // Through clone (the C library's, over the bare system call with a stack of its own: clone3
    // is refused as missing), no thread with a namespace of its own, or a process.
    for (std::size_t i = 0; i < std::size(kClones); ++i) {
        int parentTid = 0;
        const int made = clone(Nothing, g_cloneStacks[i] + kCloneStack, int(kClones[i].flags), nullptr,
                               &parentTid, nullptr, nullptr);
        Say(socket, kClones[i].name, made < 0);
    }
    // While a thread as every decoder's library makes it still starts, runs and is joined (before
    // the bound on threads is reached below).
    {
        bool ran = false;
        pthread_t thread;
        const bool started = pthread_create(&thread, nullptr, Finish, &ran) == 0;
        SayWorks(socket, "a thread from pthread_create",
                 started && pthread_join(thread, nullptr) == 0 && ran);
    }
    // Threads past any sensible bound.
    int started = 0;
    for (; started < 300; ++started) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Sleeper, nullptr) != 0)
            break;
    }
    Say(socket, "three hundred threads", started < 300);
    (void)!write(socket, "done\n", 5);
}

} // namespace

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags) {
    static bool probed = false;
    if (!probed) {
        probed = true;
        Probe(socket);
    }
    return g_real(socket, message, flags);
}
