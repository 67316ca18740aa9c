/*
 * Turns the image reference stored in a model into the path of an existing file.
 * resolveTexturePath refuses URLs and models without a folder, then collects the spellings of the
 * reference, builds candidate paths from them and takes the first that is a regular file. The
 * order in which candidates are added is therefore the order of preference. Nothing is kept
 * between calls.
 */
#include "Loaders/model/TexturePaths.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// glTF names its files by URI: "my%20wall.png" is the file "my wall.png". A '%' that starts no
// escape stays as it is.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        // "%20" gives 2 * 16 + 0 = 32, a space. "%00" stays as written, because a zero byte would
        // end the path early in system calls.
        if (text[i] == '%' && low >= 0 && (high != 0 || low != 0)) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool isWindowsAbsolute(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool isRegularFile(const fs::path& path) {
    // With an error_code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

bool hasUrlScheme(const std::string& reference) {
    std::size_t i = 0;
    while (i < reference.size() && (std::isalnum(static_cast<unsigned char>(reference[i])) || reference[i] == '+' ||
                                    reference[i] == '-' || reference[i] == '.'))
        ++i;
    // At least two characters must precede the colon, so "C:" (i = 1) is no scheme.
    return i >= 2 && i < reference.size() && reference[i] == ':' &&
           std::isalpha(static_cast<unsigned char>(reference[0]));
}

bool resolveTexturePath(const std::string& reference, const std::string& modelFolder, std::string& path,
                        std::string& why) {
    if (hasUrlScheme(reference)) {
        why = "it is a URL, and nothing is fetched";
        return false;
    }
    if (modelFolder.empty()) {
        why = "a model read from memory has no folder to look in";
        return false;
    }
    std::vector<std::string> spellings{reference};
    if (const std::string decoded = percentDecoded(reference); decoded != reference) spellings.push_back(decoded);
    // Files written on Windows separate folders with backslashes.
    for (std::string& s : spellings)
        for (char& c : s)
            if (c == '\\') c = '/';

    const fs::path folder(modelFolder);
    std::vector<fs::path> candidates;
    auto consider = [&](const fs::path& candidate) {
        for (const fs::path& known : candidates)
            if (known == candidate) return;
        candidates.push_back(candidate);
    };
    // An absolute right-hand side would make operator/ drop the folder, so such references are
    // left to the next loop.
    for (const std::string& s : spellings)
        if (!s.empty() && s[0] != '/' && !isWindowsAbsolute(s)) consider((folder / s).lexically_normal());
    // With folder "models", "..\tex\a%20b.png" is tried as "tex/a%20b.png", "tex/a b.png",
    // "models/a%20b.png" and "models/a b.png".
    for (const std::string& s : spellings) {
        const fs::path name = fs::path(s).filename();
        if (!name.empty() && name != "." && name != "..") consider((folder / name).lexically_normal());
    }
    for (const fs::path& candidate : candidates)
        if (isRegularFile(candidate)) {
            path = candidate.string();
            return true;
        }
    why = candidates.empty() ? "it names no file" : "there is no file " + candidates.front().string();
    if (candidates.size() > 1) why += " nor " + candidates.back().filename().string() + " in the model's folder";
    return false;
}
