/*
 * Starts a program with fork and execv and lets a test feed it input, wait for it and read what it
 * wrote. The constructor launches the child, send and closeInput drive its standard input, and
 * waitExit polls for its end and remembers the result. That stored exit code is shared by running
 * and the destructor, which kills and reaps a child not yet seen to end. The output files have
 * fixed names in the working directory and are truncated at each start, so processes sharing a
 * directory also share these files.
 */
#pragma once
// Runs the velkor program as a child process for end-to-end tests: standard input from a pipe,
// standard output and error into files, a working directory and a display of our choice.
// With dropPrivileges a child started by root runs as nobody, so that file permissions apply.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class VelkorProcess {
public:
    VelkorProcess(const std::string& binary, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir, const std::string& display, bool dropPrivileges = false)
        : outFile_(workDir / ".velkor-stdout"), errFile_(workDir / ".velkor-stderr") {
        // If the pipe or the fork fails, pid_ stays -1 and started() returns false.
        int input[2];
        if (pipe(input) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            // A child that kept the write end of its own input would never see end of file there.
            close(input[1]);
            // The files are opened before the privileges are dropped, so a child that becomes
            // nobody can still write to them.
            const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // Groups go first and the user last, because after setuid the process may no longer
            // change its groups.
            if (dropPrivileges && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(125);
            if (chdir(workDir.c_str()) != 0) _exit(126);
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            // The pointers refer to the caller's strings, which live on in the forked copy until
            // execv replaces it. The list must end in a null pointer.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(binary.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        // With the parent's read end closed, writing to a child that has ended fails and does not
        // just fill the pipe.
        close(input[0]);
        stdin_ = input[1];
        // Ignoring SIGPIPE turns such a write into an error return; otherwise the signal would end
        // the test program. This applies to the whole test process.
        signal(SIGPIPE, SIG_IGN);
    }
    ~VelkorProcess() {
        if (stdin_ >= 0) close(stdin_);
        // Once the exit code is known the child has been reaped and its number may belong to
        // another process, so it must not be signalled.
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    VelkorProcess(const VelkorProcess&) = delete;
    VelkorProcess& operator=(const VelkorProcess&) = delete;

    // Tells only that the fork worked; a binary that cannot be executed shows up later as exit
    // code 127.
    bool started() const { return pid_ > 0; }

    void send(const std::string& text) {
        // A failed write is not reported to the caller.
        if (stdin_ >= 0 && write(stdin_, text.data(), text.size()) < 0) {
        }
    }
    void closeInput() {
        if (stdin_ >= 0) close(stdin_);
        // The -1 turns later sends into no-ops and keeps the destructor from closing the
        // descriptor twice.
        stdin_ = -1;
    }

    // Exit code once the process has ended within the time; -signal for a signal; none otherwise.
    std::optional<int> waitExit(double seconds) {
        // A child can be reaped just once, so later calls answer from the stored code.
        if (exitCode_) return exitCode_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // A child ended by SIGKILL, signal 9, gives -9.
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return exitCode_;
            }
            // The deadline is checked after the poll, so even a wait of 0 seconds looks at the
            // child once; running() relies on this.
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool running() { return !waitExit(0.0).has_value(); }

    // May be called while the child runs and then returns what has reached the file so far.
    std::string out() const { return slurp(outFile_); }
    std::string err() const { return slurp(errFile_); }

private:
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

// Output of a shell command (xdotool and friends), trailing line break removed.
inline std::string commandOutput(const std::string& command) {
    // The result stays empty if the shell cannot be started; the command's exit status is not
    // passed on.
    std::string result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.append(buffer, n);
    pclose(pipe);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}
