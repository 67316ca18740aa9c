/*
 * Splits an output name into the text before its frame number, the text after it and the padding
 * of the number, then builds file names from those parts or finds the frame a file name belongs
 * to. parseFrameFileName has to succeed before its result goes to frameFileName or
 * frameOfFileName. Both of those spell numbers through frameNumber, so writing and recognising a
 * name cannot drift apart.
 */
#include "Application/FrameFileName.h"

#include <climits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The width is a minimum, never a cut: with zero padding and width 4, frame 7 gives "0007" and
// frame 12345 stays "12345".
std::string frameNumber(const FrameFileName& name, int frame) {
    std::string digits = std::to_string(frame);
    if (static_cast<int>(digits.size()) < name.width)
        digits.insert(0, static_cast<size_t>(name.width) - digits.size(), name.zeroPad ? '0' : ' ');
    return digits;
}

}  // namespace

bool parseFrameFileName(const std::string& text, FrameFileName* name, std::string* error) {
    *name = FrameFileName();
    if (text.find('%') == std::string::npos) {
        name->prefix = text;
        return true;
    }
    const std::string rule = "one frame number (%d, %Nd or %0Nd) and %% for a literal %";
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        // start keeps the position of the '%' for the error text, while i moves on to the
        // character after it.
        const size_t start = i++;
        if (i < text.size() && text[i] == '%') {
            literal += '%';
            continue;
        }
        bool zeroPad = false;
        if (i < text.size() && text[i] == '0') {
            zeroPad = true;
            ++i;
        }
        long long width = 0;
        const size_t widthStart = i;
        // The value stops growing once it passes the limit, so a long run of digits cannot
        // overflow it, yet i still walks past them all. For "%999d" width goes 9, 99 and stays
        // there, which is enough to be refused.
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (width <= frameNumberMaxWidth) width = width * 10 + (text[i] - '0');
        const bool tooWide = width > frameNumberMaxWidth;
        const bool isD = i < text.size() && text[i] == 'd';
        // A second '0' would be another flag.
        if (!isD || tooWide || (i > widthStart && text[widthStart] == '0')) {
            // The refused conversion as far as it goes: flags, width, precision, length, letter.
            size_t end = i;
            while (end < text.size() && std::string("-+ #'0123456789.*$hlLqjzt").find(text[end]) != std::string::npos)
                ++end;
            if (end < text.size()) ++end;
            *error = "--output '" + text + "': '" + text.substr(start, end - start) +
                     "' is not a frame number; a sequence name takes " + rule;
            if (isD && tooWide)
                *error += ", with a width of at most " + std::to_string(frameNumberMaxWidth);
            return false;
        }
        if (name->sequence) {
            *error = "--output '" + text + "' has more than one frame number; a sequence name takes " + rule;
            return false;
        }
        name->sequence = true;
        name->zeroPad = zeroPad;
        name->width = static_cast<int>(width);
        name->prefix = literal;
        // From here on the literal text belongs to the suffix.
        literal.clear();
    }
    // Reached when each '%' was part of a "%%", as in "100%%.png".
    if (!name->sequence) {
        *error = "--output '" + text + "' has a % but no frame number; a sequence name takes " + rule;
        return false;
    }
    name->suffix = literal;
    // A '/' after the number means that the number stands in a folder name.
    if (name->suffix.find('/') != std::string::npos) {
        *error = "--output '" + text + "': the frame number must be in the file name, not in a folder name";
        return false;
    }
    return true;
}

std::string frameFileName(const FrameFileName& name, int frame) {
    if (!name.sequence) return name.prefix;
    return name.prefix + frameNumber(name, frame) + name.suffix;
}

long long frameOfFileName(const FrameFileName& name, const std::string& fileName) {
    if (!name.sequence) return -1;
    const size_t slash = name.prefix.rfind('/');
    // fileName has no folder part, so only the prefix after its last '/' is compared.
    const std::string head = slash == std::string::npos ? name.prefix : name.prefix.substr(slash + 1);
    const std::string& tail = name.suffix;
    // The extra 1 demands at least one character for the number and keeps head and tail from
    // overlapping in a short name.
    if (fileName.size() < head.size() + tail.size() + 1 || fileName.compare(0, head.size(), head) != 0 ||
        fileName.compare(fileName.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string middle = fileName.substr(head.size(), fileName.size() - head.size() - tail.size());
    size_t i = 0;
    if (!name.zeroPad)
        while (i < middle.size() && middle[i] == ' ') ++i;
    if (i == middle.size()) return -1;
    long long frame = 0;
    for (; i < middle.size(); ++i) {
        if (!isDigit(middle[i])) return -1;
        frame = frame * 10 + (middle[i] - '0');
        // Checked after every digit, so frame cannot overflow however long the name is, and the
        // cast to int below loses nothing.
        if (frame > INT_MAX) return -1;
    }
    // Only the spelling the sequence writes: no extra zeros or blanks.
    return frameNumber(name, static_cast<int>(frame)) == middle ? frame : -1;
}
