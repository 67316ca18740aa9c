#pragma once

// Shared helpers of the Quillon tests: a scratch folder per test, the importer's exit code as a
// POSIX parent sees it, and a child-process runner for loops of fatal cases.

#include <cstdint>
#include <functional>
#include <string>

namespace qlnx {

// The importer ends with exit code 666; a POSIX parent sees its low eight bits.
constexpr int fatalStatus = 666 & 0xFF;

// A fresh, empty folder that is removed again when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally (signal)
    std::string errorOutput;
};

// Runs body in a forked child with its standard error captured; a body that returns ends the
// child with exit code 0.
ChildResult runInChild(const std::function<void()>& body);

// Standard CRC-32 computed bit by bit, independently of zlib.
std::uint32_t referenceCrc32(const std::string& text);

} // namespace qlnx
