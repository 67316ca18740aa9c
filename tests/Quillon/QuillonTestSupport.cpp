/*
 * Implements the helpers behind the tests: temporary folders, a forked runner for code that ends
 * the process, and a checksum to compare against. The runner gathers the child's error output in a
 * temporary file, which the parent reads once the child has ended.
 */
#include "Quillon/QuillonTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace qlnx {

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code does not throw for file errors, which a destructor must not
    // let escape.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ChildResult runInChild(const std::function<void()>& body)
{
    // Flushes first, or the child would inherit buffered text and could print it again.
    std::fflush(nullptr);
    std::FILE* capture = std::tmpfile();
    if (capture == nullptr)
        throw std::runtime_error("cannot create a capture file");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fileno(capture), STDERR_FILENO);
        body();
        // Skips exit handlers and static destructors inherited from the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    ChildResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Parent and child share one file offset, now at the end.
    std::rewind(capture);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), capture)) > 0)
        result.errorOutput.append(buffer, n);
    std::fclose(capture);
    return result;
}

std::uint32_t referenceCrc32(const std::string& text)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

} // namespace qlnx
