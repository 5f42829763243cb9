#include "worker/Sandbox.h"

#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "imaging/ImagingRuntime.h"

#include "imaging/PhotoLimits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <string>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace lumora::sandbox {
namespace {

// A 200 MP photo: 1.6 GB as a 16-bit RGBA FreeImage bitmap, or as a MagickCore image, plus its
// file held whole, the library's working copy and the memory file handed back.
constexpr std::uint64_t kAddressSpace = 8ull << 30;
constexpr rlim_t kCpuSeconds = 60;
// The reader's own descriptors: standard ones, its socket, the photo, the answer, and a few the
// libraries and the sanitizers open for themselves.
constexpr rlim_t kDescriptors = 16;
// Threads: the library's parallel loops take one a processor; this is far above any machine's
// need and far below what could starve the user's other programs.
constexpr rlim_t kThreads = 64;
constexpr uid_t kNobody = 65534;

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

} // namespace

std::uint64_t FileSizeLimit() {
    // 16 bytes a pixel (four floats) for the largest photo, its description, and alignment.
    return kMaxPhotoPixels * 16 + (64ull << 20) + (1ull << 20);
}

std::uint64_t AddressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return 0; // its shadow memory alone reserves terabytes
#else
    struct sysinfo machine {};
    if (sysinfo(&machine) != 0)
        return kAddressSpace;
    const std::uint64_t memory = (std::uint64_t(machine.totalram) + machine.totalswap) * machine.mem_unit;
    return std::min(kAddressSpace, std::max<std::uint64_t>(memory, 1ull << 30));
#endif
}

void LimitResources() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (const std::uint64_t bytes = AddressSpaceLimit()) {
        const rlimit space{rlim_t(bytes), rlim_t(bytes)};
        setrlimit(RLIMIT_AS, &space);
    }
    // SIGXCPU at the soft limit, SIGKILL a second later.
    const rlimit cpu{kCpuSeconds, kCpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    // Memory files are not address space: their size is bounded as files are. Past it a write
    // fails (rather than a signal ending the reader), and the answer says there was no memory.
    const rlimit size{rlim_t(FileSizeLimit()), rlim_t(FileSizeLimit())};
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit files{kDescriptors, kDescriptors};
    setrlimit(RLIMIT_NOFILE, &files);
}

bool Isolate(const char*& why) {
    // Started by root, a reader would be exempt from the bound on threads and, should it get out,
    // hold root's power over every file: it becomes nobody first.
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            why = "it could not give up root";
            return false;
        }
        prctl(PR_SET_DUMPABLE, 1); // so that it may still write its own user namespace's maps
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = "the kernel gives it no user namespace";
        return false;
    }
    // Itself, and no one else, inside; its threads counted there, so the bound holds for root too.
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        why = "its user namespace could not be set up";
        return false;
    }
    prctl(PR_SET_DUMPABLE, 0); // nothing else may look inside
    // Counted in its own namespace: set after the namespace is made, so that only its threads count.
    const rlimit threads{kThreads, kThreads};
    setrlimit(RLIMIT_NPROC, &threads);
    // An empty file system of its own becomes the root; the host's is let go and the new root made
    // read-only, so no path leads anywhere and nothing can be stored.
    const char* mountPoint = nullptr;
    for (const char* candidate : {"/tmp", "/mnt", "/proc"}) {
        struct stat info {};
        if (stat(candidate, &info) == 0 && S_ISDIR(info.st_mode)) {
            mountPoint = candidate;
            break;
        }
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (!mountPoint || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("lumora-reader", mountPoint, "tmpfs", flags, "size=16k,mode=0700") != 0 ||
        mkdir((std::string(mountPoint) + "/old").c_str(), 0700) != 0 ||
        syscall(SYS_pivot_root, mountPoint, (std::string(mountPoint) + "/old").c_str()) != 0 || chdir("/") != 0 ||
        umount2("/old", MNT_DETACH) != 0 || rmdir("/old") != 0 ||
        mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | flags, nullptr) != 0) {
        why = "an empty root could not be made in its mount namespace";
        return false;
    }
    return true;
}

void PreloadCoders() {
    for (const char* coder : ImagingRuntime::PhotoFormats()) {
        ExceptionScope error;
        GetMagickInfo(coder, error.get());
    }
}

bool Confine() {
    // What is not named here fails with EPERM: library code that merely probes (a configuration
    // file, the processor count) goes on; what could reach beyond the process ends it.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    const int allowed[] = {
        SCMP_SYS(read),           SCMP_SYS(pread64),         SCMP_SYS(readv),
        SCMP_SYS(write),          SCMP_SYS(pwrite64),        SCMP_SYS(writev),
        SCMP_SYS(lseek),          SCMP_SYS(close),           SCMP_SYS(fstat),
        SCMP_SYS(mmap),           SCMP_SYS(munmap),          SCMP_SYS(mremap),
        SCMP_SYS(mprotect),       SCMP_SYS(madvise),         SCMP_SYS(brk),
        SCMP_SYS(futex),          SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
        SCMP_SYS(exit),           SCMP_SYS(exit_group),      SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),    SCMP_SYS(sigaltstack),
        SCMP_SYS(getpid),         SCMP_SYS(gettid),
        SCMP_SYS(clock_gettime),  SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday),   SCMP_SYS(sched_yield),     SCMP_SYS(sched_getaffinity),
        SCMP_SYS(getrandom),      SCMP_SYS(sendmsg),         SCMP_SYS(recvmsg),
        SCMP_SYS(ftruncate),      SCMP_SYS(fallocate),       SCMP_SYS(memfd_create),
        SCMP_SYS(getrusage),      SCMP_SYS(times),           SCMP_SYS(sysinfo),
        SCMP_SYS(getrlimit),      SCMP_SYS(membarrier),
    };
    // On every thread, also one a library may have started before the filter.
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (int call : allowed)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    // Signals to its own threads only (abort, the sanitizers): no other process can be reached.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(getpid()))) == 0;
    // Its own limits, read only: none of another process, and none raised.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                                SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    // Huge pages given up for the rest of its life (see ReaderMain): nothing else of prctl.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 2,
                                SCMP_A0(SCMP_CMP_EQ, PR_SET_THP_DISABLE), SCMP_A1(SCMP_CMP_EQ, 1)) == 0;
    // The descriptor commands the decoders and the answer need: flags, and a memory file's seals.
    // Not F_SETOWN and F_SETSIG (signals through a descriptor), F_SETLEASE, locks on the photo's
    // shared description, or F_DUPFD.
    for (int command : {F_GETFD, F_SETFD, F_GETFL, F_ADD_SEALS, F_GET_SEALS})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                    SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command))) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe whether memory is readable by writing it into a pipe of their own.
    for (int call : {SCMP_SYS(pipe), SCMP_SYS(pipe2)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
#endif
    // fstat of an open descriptor only, not of a path.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Threads for the library's parallel loops, and nothing else clone makes: no new process, and
    // no thread with a namespace of its own (network, mount, cgroup...: no use, only kernel code to
    // reach), traced, vforked or with a descriptor of itself. Every decoder's threads come from
    // pthread_create, which passes kThreadNeeds and all of kThreadMay; any other bit, exit signal
    // included, refuses the call. The kernel reads only the lower 32 bits of clone's flags: so
    // does the comparison. clone3 passes its flags in memory a filter cannot see: saying it is
    // missing makes the C library use clone.
    constexpr std::uint32_t kThreadNeeds = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD;
    constexpr std::uint32_t kThreadMay =
        CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0_32(SCMP_CMP_MASKED_EQ, ~kThreadMay, kThreadNeeds)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    for (int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(connect),
                     SCMP_SYS(socket), SCMP_SYS(bind), SCMP_SYS(process_vm_writev)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0) == 0;
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

} // namespace lumora::sandbox
