#pragma once
// Runs a program to its end with the environment changes of the test: either with standard
// output and error in pipes, or on a fresh pseudo-terminal that gets everything it writes (the
// terminal's settings are read before and after). A run that outlives its time is killed.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
    int exitCode = -1;  // -signal when killed
    bool timedOut = false;
    std::string out;    // pipes: standard output; terminal: every byte written to it
    std::string err;    // pipes only
    termios terminalBefore{};
    termios terminalAfter{};
};

// Name and value; no value removes the variable.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

namespace program_run_detail {

inline void childSetup(const std::string& workDir, const std::vector<EnvChange>& env) {
    for (const auto& [name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    if (chdir(workDir.c_str()) != 0) _exit(126);
}

[[noreturn]] inline void childExec(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

// Reads every descriptor until it ends (EOF, or EIO from a terminal whose other side is
// closed) or the time is up.
inline bool drain(std::vector<std::pair<int, std::string*>> sources, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!sources.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::vector<pollfd> fds;
        for (const auto& s : sources) fds.push_back({s.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) return false;
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sources[i].second->append(buffer, static_cast<size_t>(n));
            else
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return true;
}

inline void finish(pid_t pid, bool drained, ProgramRun& run) {
    if (!drained) {
        run.timedOut = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace program_run_detail

inline ProgramRun runWithPipes(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& workDir, const std::vector<EnvChange>& env,
                               double seconds = 120.0) {
    using namespace program_run_detail;
    ProgramRun run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {devNull, out[0], out[1], err[0], err[1]}) close(fd);
        childSetup(workDir, env);
        childExec(binary, args);
    }
    close(out[1]);
    close(err[1]);
    const bool drained = drain({{out[0], &run.out}, {err[0], &run.err}}, seconds);
    finish(pid, drained, run);
    close(out[0]);
    close(err[0]);
    return run;
}

inline ProgramRun runOnTerminal(const std::string& binary, const std::vector<std::string>& args,
                                const std::string& workDir, const std::vector<EnvChange>& env,
                                double seconds = 120.0) {
    using namespace program_run_detail;
    ProgramRun run;
    int master = -1, slave = -1;
    winsize size{24, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    tcgetattr(slave, &run.terminalBefore);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (login_tty(slave) != 0) _exit(126);  // the controlling terminal and fds 0, 1, 2
        childSetup(workDir, env);
        childExec(binary, args);
    }
    close(slave);  // reads end in EIO once the child's side is closed
    if (pid < 0) {
        close(master);
        return run;
    }
    const bool drained = drain({{master, &run.out}}, seconds);
    tcgetattr(master, &run.terminalAfter);
    finish(pid, drained, run);
    close(master);
    return run;
}
