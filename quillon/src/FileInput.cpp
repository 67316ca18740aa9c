/*
 * Implements the checked reads on which the model and bone parsing rests. The typed reads all go
 * through bytes(), which ends in the fatal path on a short read, so callers need no error checks
 * of their own. Array counts are meant to pass requireRecords() first, before storage is allocated
 * for them.
 */
#include "FileInput.h"

#include <bit>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "Fatal.h"
#include "quillon/Export.h"

namespace Quillon::detail {

static_assert(std::endian::native == std::endian::little,
              "the format is little-endian; a big-endian build needs byte swapping here");

void FileInput::invalid(const char* what)
{
    fatal(std::string("Invalid ") + m_kind + "! " + what);
}

void FileInput::bytes(void* destination, std::size_t size)
{
    // A size of 0 skips fread, so an empty list may pass a null destination.
    if (size != 0 && std::fread(destination, 1, size, m_file) != size)
        invalid("The file ends before its last field.");
}

std::uint8_t FileInput::u8()
{
    std::uint8_t value;
    bytes(&value, 1);
    return value;
}

std::uint32_t FileInput::u32()
{
    std::uint32_t value;
    bytes(&value, sizeof(value));
    return value;
}

float FileInput::f32()
{
    float value;
    bytes(&value, sizeof(value));
    return value;
}

void FileInput::floats(float* destination, std::size_t count)
{
    bytes(destination, count * sizeof(float));
}

void FileInput::u32s(std::uint32_t* destination, std::size_t count)
{
    bytes(destination, count * sizeof(std::uint32_t));
}

void FileInput::text(char* destination)
{
    // The block is checked before anything is copied, so a rejected text leaves the destination
    // untouched.
    char block[textSize];
    bytes(block, textSize);
    const void* end = std::memchr(block, 0, textSize);
    if (end == nullptr)
        invalid("A text field has no terminating zero.");
    const std::size_t length = static_cast<const char*>(end) - block;
    std::memcpy(destination, block, length);
    std::memset(destination + length, 0, textSize - length);
}

std::uint64_t FileInput::bytesLeft()
{
    // A failed query counts as 0 bytes left, which makes requireRecords() reject any count but 0.
    struct stat status;
    const long long position = ftello(m_file);
    if (position < 0 || fstat(fileno(m_file), &status) != 0 || status.st_size < position)
        return 0;
    return static_cast<std::uint64_t>(status.st_size - position);
}

void FileInput::requireRecords(std::uint64_t count, std::uint64_t recordSize)
{
    // Division keeps the comparison free of overflow for any count and record size.
    if (count != 0 && (recordSize == 0 || count > bytesLeft() / recordSize))
        invalid("A count is larger than the rest of the file.");
}

std::FILE* openRegularFile(const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return nullptr;
    // The check is made on the opened handle, so it concerns the very file that will be read.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

} // namespace Quillon::detail
