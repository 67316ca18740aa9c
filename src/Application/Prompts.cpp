#include "Application/Prompts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Application/Controls.h"

namespace {

// A number never needs more; longer words are read to their end and rejected.
constexpr std::size_t kMaxWordLength = 64;

// The next blank-separated word, at most kMaxWordLength characters kept. Empty at end of input.
// Returns false for a word that was cut, which cannot be a valid answer.
bool readWord(std::istream& in, std::string& word) {
    word.clear();
    bool complete = true;
    std::istream::sentry skipBlanks(in);  // skips leading whitespace
    if (!skipBlanks) {
        in.clear();  // a terminal may deliver more after an end of input
        return false;
    }
    for (;;) {
        const int c = in.peek();
        if (c == std::char_traits<char>::eof()) {
            in.clear();
            break;
        }
        if (std::isspace(static_cast<unsigned char>(c))) break;
        in.get();
        if (word.size() < kMaxWordLength)
            word.push_back(static_cast<char>(c));
        else
            complete = false;
    }
    return complete && !word.empty();
}

}  // namespace

bool readFloatAnswer(std::istream& in, float& value) {
    std::string word;
    if (!readWord(in, word)) return false;
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(word.c_str(), &end);
    if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool readIntAnswer(std::istream& in, int& value) {
    std::string word;
    if (!readWord(in, word)) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() + word.size() || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

void promptBackgroundColor(std::istream& in, std::ostream& out, float& red, float& green, float& blue) {
    out << "Input background colors in float format.\n" << "Red channel:  " << std::flush;
    readFloatAnswer(in, red);
    out << "Green channel:  " << std::flush;
    readFloatAnswer(in, green);
    out << "Blue channel:  " << std::flush;
    readFloatAnswer(in, blue);
}

void promptWindowSize(std::istream& in, std::ostream& out, int& width, int& height) {
    out << "Window width:  " << std::flush;
    readIntAnswer(in, width);
    width = clampWindowSize(width);
    out << "Window height: " << std::flush;
    readIntAnswer(in, height);
    height = clampWindowSize(height);
}
