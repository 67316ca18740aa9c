/*
 * Checks that the line reader delivers the same lines from a file and from memory as a plain split
 * of the whole content. Both sides are reduced to lists of text plus two flags, which are then
 * compared entry by entry. Empty input, a missing file and a directory are covered separately.
 */
#include "Loaders/LineReader.h"

#include <random>
#include <vector>

#include "LoaderTestSupport.h"

namespace {

struct Line {
    std::string text;
    bool truncated;
    bool newline;
};

// Both flags describe the line just returned, so they are read before the next call, and the view
// is copied into a string of its own.
std::vector<Line> readAll(LineReader& reader) {
    std::vector<Line> lines;
    std::string_view line;
    while (reader.next(line)) lines.push_back({std::string(line), reader.truncated(), reader.endedWithNewline()});
    return lines;
}

// Independent reference: split at '\n', drop one '\r' before it, cut long lines.
std::vector<Line> split(const std::string& content, std::size_t maxLength) {
    std::vector<Line> lines;
    std::size_t start = 0;
    // A final newline does not open another empty line: "a\n" gives one line, and empty content
    // gives none.
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        const bool newline = nl != std::string::npos;
        if (!newline) nl = content.size();
        std::string text = content.substr(start, nl - start);
        bool truncated = false;
        // The length is tested with the '\r' still attached. With a maximum of 3, "abc\r\n" counts
        // as 4 characters and becomes "abc" marked as truncated.
        if (text.size() > maxLength) {
            text.resize(maxLength);
            truncated = true;
        } else if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        lines.push_back({text, truncated, newline});
        start = nl + 1;
    }
    return lines;
}

void expectSame(const std::vector<Line>& got, const std::vector<Line>& want) {
    // Stops here on differing counts, so the loop never indexes past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << "line " << i;
        EXPECT_EQ(got[i].truncated, want[i].truncated) << "line " << i;
        EXPECT_EQ(got[i].newline, want[i].newline) << "line " << i;
    }
}

}  // namespace

// Lines that straddle the read buffer, long lines, CRLF and a last line without newline,
// from a file and from memory, against a plain split of the same bytes.
TEST(LineReader, MatchesReferenceSplitAcrossBufferBoundaries) {
    std::mt19937 random(7);
    std::string content;
    while (content.size() < (std::size_t(3) << 20)) {
        // About one line in eight may be up to 299999 characters long, well past the 100000 limit
        // used below.
        const std::size_t length = random() % 8 == 0 ? random() % 300000 : random() % 80;
        for (std::size_t i = 0; i < length; ++i) content.push_back(static_cast<char>('a' + random() % 26));
        content += random() % 3 == 0 ? "\r\n" : "\n";
        if (random() % 50 == 0) content += "\n";
    }
    // A '\r' at the very end is dropped even though no newline follows it.
    content += "last line\r";
    TempDir dir;
    const std::string file = dir.write("lines.txt", content);
    for (std::size_t maxLength : {std::size_t(100000), LineReader::defaultMaxLineLength}) {
        LineReader fromFile(file, maxLength);
        ASSERT_TRUE(fromFile.isOpen());
        expectSame(readAll(fromFile), split(content, maxLength));
        LineReader fromText = LineReader::fromText(content, maxLength);
        expectSame(readAll(fromText), split(content, maxLength));
    }
}

TEST(LineReader, EmptyInputsAndMissingFiles) {
    LineReader empty = LineReader::fromText("");
    std::string_view line;
    EXPECT_FALSE(empty.next(line));
    LineReader missing("/nonexistent/velkor/file.txt");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.next(line));
    TempDir dir;
    // The path exists but is a directory, which must count as not open.
    LineReader directory(dir.path());
    EXPECT_FALSE(directory.isOpen());
}
