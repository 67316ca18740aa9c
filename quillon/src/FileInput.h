#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Quillon::detail {

// Checked reads from a model or bone file. Any read that the file cannot satisfy, and any
// count that promises more data than the file still holds, goes to the fatal path with a
// message naming the file kind ("Quillon file", "Quillon bone file"). Counts are checked
// before anything is allocated for them, so memory stays proportional to the file size.
class FileInput {
public:
    FileInput(std::FILE* file, const char* kind) : m_file(file), m_kind(kind) {}

    void bytes(void* destination, std::size_t size);
    std::uint8_t u8();
    std::uint32_t u32();
    float f32();
    void floats(float* destination, std::size_t count);
    void u32s(std::uint32_t* destination, std::size_t count);
    // A 260-byte text block; the text must end with a zero inside the block. The bytes after
    // the zero are dropped (the destination is zero-filled behind the text).
    void text(char* destination);

    // Bytes between the read position and the end of the file.
    std::uint64_t bytesLeft();
    // Rejects the file unless count records of recordSize bytes each can still follow.
    void requireRecords(std::uint64_t count, std::uint64_t recordSize);

    [[noreturn]] void invalid(const char* what);

private:
    std::FILE* m_file;
    const char* m_kind;
};

// Opens a file for binary reading; null when it cannot be opened or is not a regular file
// (a directory or a device has no size to check counts against).
std::FILE* openRegularFile(const char* name);

} // namespace Quillon::detail
