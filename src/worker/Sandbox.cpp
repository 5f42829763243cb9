#include "worker/Sandbox.h"

#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "imaging/ImagingRuntime.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace lumora::sandbox {
namespace {

// A 200 MP photo: 1.6 GB as a 16-bit RGBA FreeImage bitmap, or as a MagickCore image, plus its
// file held whole, the library's working copy and the memory file handed back.
constexpr std::uint64_t kAddressSpace = 8ull << 30;
constexpr rlim_t kCpuSeconds = 60;

} // namespace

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
        SCMP_SYS(getpid),         SCMP_SYS(gettid),          SCMP_SYS(tgkill),
        SCMP_SYS(clock_gettime),  SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday),   SCMP_SYS(sched_yield),     SCMP_SYS(sched_getaffinity),
        SCMP_SYS(getrandom),      SCMP_SYS(sendmsg),         SCMP_SYS(recvmsg),
        SCMP_SYS(ftruncate),      SCMP_SYS(fallocate),       SCMP_SYS(fcntl),
        SCMP_SYS(memfd_create),   SCMP_SYS(getrusage),       SCMP_SYS(times),
        SCMP_SYS(sysinfo),        SCMP_SYS(prlimit64),       SCMP_SYS(getrlimit),
        SCMP_SYS(membarrier),
    };
    bool ok = true;
    for (int call : allowed)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe whether memory is readable by writing it into a pipe of their own.
    for (int call : {SCMP_SYS(pipe), SCMP_SYS(pipe2)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
#endif
    // fstat of an open descriptor only, not of a path.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Threads for the library's parallel loops, but no new processes. clone3 passes its flags in
    // memory a filter cannot see: saying it is missing makes the C library use clone.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    for (int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(connect),
                     SCMP_SYS(socket), SCMP_SYS(bind), SCMP_SYS(process_vm_writev)})
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0) == 0;
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

} // namespace lumora::sandbox
