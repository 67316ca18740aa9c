/*
 * Runs a helper program in a child process under limits on time, CPU, memory and output, and
 * returns what it wrote to a pipe. runImporter prepares arguments, environment and pipe, then
 * forks; startChild sets up the descriptors and limits and replaces itself with the program. The
 * parent first drains the pipe with readAll and then collects the exit status with waitFor, both
 * against one deadline. A child that oversteps is killed and reaped, and the outcome becomes a
 * phrase in the failure field.
 */
#include "Loaders/import/ImporterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

// The child finds its pipe under this number, and startChild closes every descriptor above it.
constexpr int resultDescriptor = 3;

std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : program.parent_path().string();
}

// Gives 0 when the system does not tell; importerLimits then ends up with 0, which means no limit,
// unless the environment sets one.
std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

std::string signalText(int signal) {
    const char* name = strsignal(signal);
    std::string text = name != nullptr ? name : "unknown signal";
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "stopped on signal " + std::to_string(signal) + " (" + text + ")";
}

// Only async-signal-safe calls from here to execve: the parent may have threads.
[[noreturn]] void startChild(int pipeWrite, pid_t parent, const ImporterLimits& limits, char* const* argv,
                             char* const* envp) {
    // The kill on the parent's death only works from this call on. If the parent died before it,
    // getppid already gives another process, and the check ends the child instead of leaving it
    // running alone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    // A copy numbered 10 or higher cannot be overwritten by the dup2 calls below. It also covers a
    // pipe end that already is descriptor 3: dup2 onto itself would change nothing, leaving
    // close-on-exec set, and execve would close the pipe.
    const int out = fcntl(pipeWrite, F_DUPFD, 10);
    const int nullIn = open("/dev/null", O_RDONLY);
    const int nullOut = open("/dev/null", O_WRONLY);
    if (out < 0 || nullIn < 0 || nullOut < 0) _exit(126);
    if (dup2(nullIn, 0) < 0 || dup2(nullOut, 2) < 0 || dup2(out, resultDescriptor) < 0) _exit(126);
#ifdef SYS_close_range
    const bool closed = syscall(SYS_close_range, resultDescriptor + 1, ~0u, 0) == 0;
#else
    const bool closed = false;
#endif
    if (!closed) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        // The cap keeps this fallback loop short when the limit is huge or infinite; with a limit
        // of 1024 it closes 4 to 1023.
        const int last = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536 ? 65536 : int(files.rlim_cur);
        for (int fd = resultDescriptor + 1; fd < last; ++fd) close(fd);
    }
    // The signal mask and ignored signals survive execve, so both are reset or the program would
    // inherit the parent's choices.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGXCPU, SIGSEGV, SIGBUS, SIGABRT}) signal(s, SIG_DFL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The soft limit sends SIGXCPU; the hard one a few seconds later SIGKILL.
    const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    if (limits.addressBytes > 0) {
        const rlimit address{limits.addressBytes, limits.addressBytes};
        setrlimit(RLIMIT_AS, &address);
    }
    execve(argv[0], argv, envp);
    // Reached only when execve fails. The parent reads 127 as a program that could not be started,
    // while 126 from the setup above is reported as a plain exit status.
    _exit(127);
}

using Clock = std::chrono::steady_clock;

// Time left for one poll, at most a second: 2.5 s left gives 1000, a passed deadline gives 0. The
// callers loop, so the cap costs only an extra wake-up.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Reads the pipe until the child closes it; false when the deadline passed first.
bool readAll(int fd, Clock::time_point deadline, std::uint64_t cap, std::vector<unsigned char>& output,
             bool& tooMuch) {
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
        if (Clock::now() >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) return true;
        // A timeout or an interrupted poll goes back to the deadline test at the top.
        if (ready <= 0) continue;
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return true;
        // Tested before appending, so the output never grows beyond the cap. The return value is
        // true here too; the caller has to look at tooMuch as well.
        if (cap > 0 && output.size() + std::size_t(n) > cap) {
            tooMuch = true;
            return true;
        }
        output.insert(output.end(), chunk.begin(), chunk.begin() + n);
    }
}

// Waits for the child's end; false when the deadline passed first.
bool waitFor(pid_t child, Clock::time_point deadline, int& status, rusage& usage) {
    for (;;) {
        // Waiting has no timeout of its own, so the child is asked for without blocking every 2
        // ms. wait4 also delivers the CPU times that runImporter needs to explain a SIGKILL.
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) {
            status = 0;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

}  // namespace

ImporterLimits importerLimits() {
    ImporterLimits limits;
    if (const char* timeout = std::getenv("VELKOR_IMPORT_TIMEOUT")) {
        char* end = nullptr;
        const double s = std::strtod(timeout, &end);
        // The whole text must be a number from 1 to 86400, otherwise the default stays. "90.5"
        // gives 90.5 s of real time and 90 s of CPU time; "90s" is ignored.
        if (end != timeout && *end == '\0' && s >= 1 && s <= 86400) {
            limits.wallSeconds = s;
            limits.cpuSeconds = static_cast<unsigned>(s);
        }
    }
    std::uint64_t memory = physicalMemory() / 4 * 3;
    if (const char* mebibytes = std::getenv("VELKOR_IMPORT_MEMORY")) {
        char* end = nullptr;
        const unsigned long long m = std::strtoull(mebibytes, &end, 10);
        // The upper bound keeps the shift within 64 bits. A value of 2048 becomes 2147483648
        // bytes.
        if (end != mebibytes && *end == '\0' && m >= 64 && m <= (1ull << 30)) memory = m << 20;
    }
    limits.outputBytes = memory;
#ifndef VELKOR_SANITIZE
    limits.addressBytes = memory;
#endif
    return limits;
}

std::string& importerProgram() {
    static std::string program = programFolder() + "/velkor-import";
    return program;
}

ImporterRun runImporter(const std::vector<std::string>& arguments, const ImporterLimits& limits) {
    ImporterRun run;
    // Everything the child needs is made before the fork.
    std::vector<std::string> words{importerProgram()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, which must not change or grow until the child
    // has been started.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // glibc's own fatal messages go to the child's standard error (/dev/null), not the terminal.
    std::string fatalToStderr = "LIBC_FATAL_STDERR_=1";
    std::vector<char*> envp{fatalToStderr.data()};
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "LIBC_FATAL_STDERR_=", 19) != 0) envp.push_back(*e);
    envp.push_back(nullptr);

    if (access(words[0].c_str(), X_OK) != 0) {
        run.failure = "program " + words[0] + " is missing";
        return run;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = std::string("could not be started: ") + std::strerror(errno);
        return run;
    }
    // Only a larger buffer for speed: the result is ignored, and a refusal leaves the pipe at its
    // usual size.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    // Pending output of this program goes out first, so it appears before the progress lines the
    // child writes to the same standard output.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) startChild(fds[1], parent, limits, argv.data(), envp.data());
    // While the parent holds a write end, the pipe never reports its end and readAll would run
    // until the deadline.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        run.failure = std::string("could not be started: ") + std::strerror(errno);
        return run;
    }

    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.wallSeconds));
    bool tooMuch = false;
    // Reading must come before waiting: a child blocked on a full pipe would never exit.
    const bool read = readAll(fds[0], deadline, limits.outputBytes, run.output, tooMuch);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (!read || tooMuch || !waitFor(child, deadline, status, usage)) {
        kill(child, SIGKILL);
        // The killed child is still waited for, so that no zombie process remains; an interrupted
        // wait is repeated.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        run.output.clear();
        run.failure = tooMuch ? "wrote more than the memory can hold and was stopped"
                              : "took longer than " + seconds(limits.wallSeconds) + " s and was stopped";
        return run;
    }
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        const long cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
        // A SIGKILL counts as the hard CPU limit only if user and system seconds add up to the
        // limit, such as 580 + 20 for 600. Any other SIGKILL is reported as a signal.
        if (number == SIGXCPU || (number == SIGKILL && cpu >= long(limits.cpuSeconds)))
            run.failure = "used up its " + std::to_string(limits.cpuSeconds) + " s of CPU time and was stopped";
        else
            run.failure = signalText(number);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        run.failure = "program " + words[0] + " could not be started";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        run.failure = "ended with status " + std::to_string(WEXITSTATUS(status));
    }
    // After a signal or a nonzero status the output read so far stays in the record, so callers
    // must test failure first.
    return run;
}
