/*
 * Hands out text line by line, either from a file read in blocks or from text already in memory.
 * The unread bytes lie between begin_ and end_ of data_; next searches them for a newline and
 * calls fill when there is none. A line over the length limit is cut and its remainder dropped.
 * Lines are views into the buffer, the caller's text or cutLine_, so a caller must use or copy a
 * line before asking for the next.
 */
#include "Loaders/LineReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
constexpr std::size_t blockSize = std::size_t(1) << 20;
}

LineReader::LineReader(const std::string& fileName, std::size_t maxLineLength) : maxLineLength_(maxLineLength) {
    file_ = std::fopen(fileName.c_str(), "rb");
    if (!file_) return;
    struct stat info;
    // A directory opens on some systems but reads nothing: it is not a text file.
    if (fstat(fileno(file_), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    // Allocated only once the file has proved usable, so a failed open costs no block.
    storage_.resize(blockSize);
    data_ = storage_.data();
}

// The text is not copied and must outlive the reader. Setting eof_ makes fill refuse at once, so
// the search never goes past the given text.
LineReader LineReader::fromText(std::string_view text, std::size_t maxLineLength) {
    LineReader reader;
    reader.inMemory_ = true;
    reader.maxLineLength_ = maxLineLength;
    reader.data_ = text.data();
    reader.end_ = text.size();
    reader.eof_ = true;
    return reader;
}

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

// For a file, data_ is taken from the storage_ that has just been moved in; for text in memory it
// keeps pointing at the caller's bytes. The null file_ left in `other` keeps its destructor from
// closing the file.
LineReader::LineReader(LineReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      inMemory_(other.inMemory_),
      storage_(std::move(other.storage_)),
      data_(inMemory_ ? other.data_ : storage_.data()),
      begin_(other.begin_),
      end_(other.end_),
      maxLineLength_(other.maxLineLength_),
      cutLine_(std::move(other.cutLine_)),
      eof_(other.eof_),
      truncated_(other.truncated_),
      endedWithNewline_(other.endedWithNewline_) {}

// Makes room and reads once, returning true only if bytes arrived. Unread bytes move to the front
// first: with begin_ 900 and end_ 1000, they become 0 and 100. The ranges may overlap, hence
// memmove.
bool LineReader::fill() {
    if (eof_ || !file_) return false;
    if (begin_ > 0) {
        std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == storage_.size()) {
        // A line longer than the buffer: grow, up to what one line may hold.
        const std::size_t limit = maxLineLength_ + 2;
        if (storage_.size() >= limit) return false;
        storage_.resize(std::min(limit, storage_.size() * 2));
    }
    data_ = storage_.data();
    const std::size_t got = std::fread(storage_.data() + end_, 1, storage_.size() - end_, file_);
    end_ += got;
    // A short read does not count as the end; only a read of zero bytes does, and a read error
    // that yields nothing ends the text in the same way.
    if (got == 0) eof_ = true;
    return got > 0;
}

void LineReader::skipRestOfLine() {
    for (;;) {
        const char* nl =
            end_ > begin_ ? static_cast<const char*>(std::memchr(data_ + begin_, '\n', end_ - begin_)) : nullptr;
        if (nl) {
            begin_ = static_cast<std::size_t>(nl - data_) + 1;
            endedWithNewline_ = true;
            return;
        }
        // Marking everything as consumed before fill lets each block overwrite the last, so even a
        // huge line does not enlarge the buffer here.
        begin_ = end_;
        endedWithNewline_ = false;
        if (!fill()) return;
    }
}

bool LineReader::next(std::string_view& line) {
    truncated_ = false;
    if (!isOpen()) return false;
    std::size_t searched = 0;  // bytes after begin_ known to hold no newline
    for (;;) {
        const char* start = data_ + begin_;
        const std::size_t available = end_ - begin_;
        const char* nl = available > searched
                             ? static_cast<const char*>(std::memchr(start + searched, '\n', available - searched))
                             : nullptr;
        if (nl) {
            std::size_t length = static_cast<std::size_t>(nl - start);
            begin_ += length + 1;
            endedWithNewline_ = true;
            // begin_ is already past the newline, so cutting the view is enough here. Otherwise
            // one '\r' before the newline is removed: "ab\r\n" gives "ab".
            if (length > maxLineLength_) {
                truncated_ = true;
                length = maxLineLength_;
            } else if (length > 0 && start[length - 1] == '\r') {
                --length;
            }
            line = std::string_view(start, length);
            return true;
        }
        if (available > maxLineLength_) {
            // Too long already: keep the beginning, drop the rest of the line.
            truncated_ = true;
            // Copied because skipRestOfLine reads further blocks over the bytes that `start`
            // points to.
            cutLine_.assign(start, maxLineLength_);
            begin_ = end_;
            skipRestOfLine();
            line = cutLine_;
            return true;
        }
        // Counted from begin_, so it still holds after fill has moved the bytes, and a long line
        // is not searched again from its start after each block.
        searched = available;
        if (!fill()) {
            if (available == 0) return false;
            std::size_t length = available;
            begin_ = end_;
            endedWithNewline_ = false;
            if (start[length - 1] == '\r') --length;
            line = std::string_view(start, length);
            return true;
        }
    }
}
