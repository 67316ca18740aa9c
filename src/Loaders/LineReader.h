#pragma once
// Reads a text file (or text in memory) line by line through one large buffer, handing out
// views into it: no allocation per line. A carriage return before the newline is dropped,
// so files with CRLF endings read like any other. Lines longer than maxLineLength are cut:
// the beginning is returned with truncated() set and the rest of the line is skipped, which
// bounds the memory a hostile file can claim.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class LineReader {
public:
    static constexpr std::size_t defaultMaxLineLength = std::size_t(64) << 20;

    explicit LineReader(const std::string& fileName, std::size_t maxLineLength = defaultMaxLineLength);
    // Reads `text` in place; it must outlive the reader.
    static LineReader fromText(std::string_view text, std::size_t maxLineLength = defaultMaxLineLength);
    ~LineReader();
    LineReader(LineReader&& other) noexcept;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    LineReader& operator=(LineReader&&) = delete;

    bool isOpen() const { return file_ != nullptr || inMemory_; }

    // The next physical line, valid until the next call. False at the end of the input.
    bool next(std::string_view& line);
    // The line last returned was longer than the limit and has been cut.
    bool truncated() const { return truncated_; }
    // The line last returned ended with a newline (false only for a last line without one).
    bool endedWithNewline() const { return endedWithNewline_; }

private:
    LineReader() = default;
    bool fill();          // reads more input behind end_; false when nothing more comes
    void skipRestOfLine();  // after a cut: drops input up to and including the next newline

    std::FILE* file_ = nullptr;
    bool inMemory_ = false;
    std::vector<char> storage_;
    const char* data_ = nullptr;  // storage_.data() or the caller's text
    std::size_t begin_ = 0;       // first unread byte
    std::size_t end_ = 0;         // end of the valid bytes
    std::size_t maxLineLength_ = defaultMaxLineLength;
    std::string cutLine_;         // holds a cut line while the rest is skipped
    bool eof_ = false;
    bool truncated_ = false;
    bool endedWithNewline_ = false;
};
