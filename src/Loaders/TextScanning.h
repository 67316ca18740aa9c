#pragma once
// Character scanning and number conversion in place, shared by the text readers.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace text {

// Space and tab.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Any standard white-space character.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

inline std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

inline std::string_view trimRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

// The line up to its first '#'.
inline std::string_view cutComment(std::string_view line) {
    const std::size_t hash = line.find('#');
    return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// Case-insensitive: does `s` start with the lower-case `keyword`?
inline bool startsWithNoCase(std::string_view s, std::string_view keyword) {
    if (s.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if (toLower(s[i]) != keyword[i]) return false;
    return true;
}

// Reads a decimal float at p (optional sign); on success advances p. Values out of the
// float range do not parse.
inline bool parseFloat(const char*& p, const char* end, float& value) {
    const char* q = p;
    if (q < end && *q == '+') {
        ++q;
        if (q < end && *q == '-') return false;
    }
    float v;
    const auto result = std::from_chars(q, end, v, std::chars_format::general);
    if (result.ec != std::errc()) return false;
    value = v;
    p = result.ptr;
    return true;
}

// Like parseFloat, but only finite values count.
inline bool parseFiniteFloat(const char*& p, const char* end, float& value) {
    const char* q = p;
    float v;
    if (!parseFloat(q, end, v) || !std::isfinite(v)) return false;
    value = v;
    p = q;
    return true;
}

// Reads a decimal integer at p (optional sign) that fits in 32 bits; on success advances p.
inline bool parseInt(const char*& p, const char* end, int& value) {
    const char* q = p;
    if (q < end && *q == '+') {
        ++q;
        if (q < end && *q == '-') return false;
    }
    long long v;
    const auto result = std::from_chars(q, end, v, 10);
    if (result.ec != std::errc() || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    p = result.ptr;
    return true;
}

// Splits a line into white-space separated tokens, one at a time.
class Tokens {
public:
    explicit Tokens(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}
    bool next(std::string_view& token) {
        p_ = skipSpace(p_, end_);
        if (p_ == end_) return false;
        const char* start = p_;
        while (p_ < end_ && !isSpace(*p_)) ++p_;
        token = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// Reads the number at the start of a token (what follows it in the token is ignored).
inline bool tokenFloat(std::string_view token, float& value) {
    const char* p = token.data();
    return parseFloat(p, token.data() + token.size(), value);
}
inline bool tokenInt(std::string_view token, int& value) {
    const char* p = token.data();
    return parseInt(p, token.data() + token.size(), value);
}

}  // namespace text
