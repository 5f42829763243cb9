// A reader taken over by a hostile file reaches nothing outside itself. A probe preloaded into a
// real reader runs once the reader is confined, tries every way out and reports; then the same
// reader still decodes a photo.
#include "TestSupport.h"
#include "protocol/BitmapMessage.h"
#include "protocol/ReaderProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

namespace lumora {
namespace {

using namespace std::chrono_literals;

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

char ProcessState(pid_t pid) {
    const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Receives SEQPACKET messages until "done" or the bound; each message is one line of the report.
std::map<std::string, std::string> ReadReport(int socket, std::chrono::seconds bound) {
    std::map<std::string, std::string> report;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char line[256];
        const ssize_t n = recv(socket, line, sizeof line - 1, 0);
        if (n <= 0)
            break;
        std::string text(line, std::size_t(n));
        if (std::size_t(n) == sizeof line - 1)
            continue; // the reader's own notes (ready, the photo's size), not the probe's
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text == "done")
            return report;
        const auto equals = text.find('=');
        report[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    report["(the report did not end)"] = "ESCAPED";
    return report;
}

TEST(Confinement, ATakenOverReaderReachesNothingOutsideItself) {
    test::TempDir dir;
    // A bystander of the same user, which the reader must not signal or limit.
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
        for (;;)
            pause();
    }
    // Ended however the test ends: it holds the test's output open.
    struct Ender {
        pid_t pid;
        ~Ender() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } ender{victim};
    rlimit before{};
    ASSERT_EQ(prlimit(victim, RLIMIT_NOFILE, nullptr, &before), 0);

    // The program's log, which the reader must not write or empty.
    const std::string log = dir / "program.log";
    { std::ofstream(log) << "the program's own log\n"; }
    const int logFd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(logFd, 0);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], reader::kSocketFd);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    std::string executable = LUMORA_READER_PATH, serve = reader::kServeArgument;
    char* argv[] = {executable.data(), serve.data(), nullptr};
    std::string preload = std::string("LD_PRELOAD=") + LUMORA_PROBE_PATH;
    std::string target = "LUMORA_PROBE_VICTIM=" + std::to_string(victim);
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
    char* envp[] = {preload.data(), target.data(), asan.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    close(logFd);

    const std::map<std::string, std::string> report = ReadReport(pair[0], 60s);
    EXPECT_GE(report.size(), 33u);
    // Each way out blocked; a thread as the decoders' libraries make it still works.
    const std::set<std::string> mustWork = {"a thread from pthread_create"};
    for (const auto& [attempt, outcome] : report)
        EXPECT_EQ(outcome, mustWork.count(attempt) ? "works" : "blocked") << attempt;
    for (const char* attempt :
         {"a thread from pthread_create", "clone a thread with CLONE_NEWNET",
          "clone a thread with CLONE_NEWNS", "clone a thread with CLONE_NEWCGROUP", "clone a process"})
        EXPECT_TRUE(report.count(attempt)) << "not tried: " << attempt;

    // The bystander runs on with its limits; the log is as the program left it.
    EXPECT_EQ(kill(victim, 0), 0);
    EXPECT_NE(ProcessState(victim), 'T') << "stopped by the reader";
    rlimit after{};
    ASSERT_EQ(prlimit(victim, RLIMIT_NOFILE, nullptr, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(FileText(log), "the program's own log\n");

    // And the same confined reader still reads a photo.
    const std::string photo = dir / "photo.png";
    test::SaveFile(test::MakeBitmap(24, 16, [](int x, int y) { return test::Rgb{x * 10, y * 15, 77}; }).get(),
                   FIF_PNG, photo);
    const int photoFd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(photoFd, 0);
    const reader::Request request = reader::MakeRequest(reader::Job::DisplayBitmap);
    ASSERT_TRUE(reader::SendMessage(pair[0], &request, sizeof request, photoFd));
    close(photoFd);
    pollfd ready{pair[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "no answer";
    reader::Reply reply{};
    int memoryFile = -1;
    do // past the note of the photo's size
        ASSERT_EQ(reader::ReceiveMessage(pair[0], &reply, sizeof reply, memoryFile), long(sizeof reply));
    while (reply.magic == reader::kHeaderMagic);
    ASSERT_GE(memoryFile, 0) << reader::ProblemOf(reply).reason;
    Problem problem;
    BitmapPtr bitmap = wire::ReadBitmap(memoryFile, problem);
    close(memoryFile);
    ASSERT_TRUE(bitmap) << problem.reason;
    EXPECT_EQ(test::BitmapPixel(bitmap.get(), 23, 15), (test::Rgb{230, 225, 77}));

    close(pair[0]);
    waitpid(pid, nullptr, 0);
}

} // namespace
} // namespace lumora
