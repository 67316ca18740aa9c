// The process priority: raised when allowed, otherwise one message on standard output and the
// program goes on. Each case runs in a child process, whose priority and output it may change.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Application/SDLGLApplication.h"
#include "Utils/CUDAUtil.h"

namespace {

struct ChildResult {
    std::string out;
    int niceBefore = 0;
    int niceAfter = 0;
    bool ok = false;
};

// Runs raiseProcessPriority in a child, as an unprivileged user when asked.
ChildResult raiseInChild(bool dropPrivileges) {
    int fds[2];
    ChildResult result;
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (dropPrivileges && geteuid() == 0 && setuid(65534) != 0) _exit(3);
        const int before = getpriority(PRIO_PROCESS, 0);
        fflush(stdout);
        dup2(fds[1], STDOUT_FILENO);
        raiseProcessPriority();
        fflush(stdout);
        const int after = getpriority(PRIO_PROCESS, 0);
        const int values[2] = {before, after};
        // The two niceness values follow the printed text after a NUL.
        const char nul = 0;
        if (write(fds[1], &nul, 1) != 1 || write(fds[1], values, sizeof values) != sizeof values) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t nul = bytes.find('\0');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nul == std::string::npos ||
        bytes.size() != nul + 1 + 2 * sizeof(int))
        return result;
    result.out = bytes.substr(0, nul);
    std::memcpy(&result.niceBefore, bytes.data() + nul + 1, sizeof(int));
    std::memcpy(&result.niceAfter, bytes.data() + nul + 1 + sizeof(int), sizeof(int));
    result.ok = true;
    return result;
}

TEST(ProcessPriority, UnprivilegedFailureIsReportedAndIgnored) {
    const ChildResult r = raiseInChild(true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "Failed to set process priority.\n");
    EXPECT_EQ(r.niceAfter, r.niceBefore);
}

TEST(ProcessPriority, RaisedWhenAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "raising the priority needs privileges";
    const ChildResult r = raiseInChild(false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.niceAfter, std::max(r.niceBefore - 10, -20));
}

}  // namespace
