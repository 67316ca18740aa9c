#include "Application/HeadlessOutputs.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "Application/FrameFileName.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t fileNameMax = 255;  // bytes of one path component on the usual file systems

fs::path folderOf(const std::string& file) {
    const fs::path folder = fs::path(file).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

bool folderWritable(const std::string& shown, const fs::path& folder, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + shown + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + shown + ": the folder " + folder.string() + " is not writable";
        return false;
    }
    return true;
}

// A file the run will overwrite: not a folder, and writable when it exists.
bool fileWritable(const std::string& file, std::string* error) {
    const fs::path path(file);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *error = "cannot write " + file + ": it is a folder";
        return false;
    }
    if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) {
        *error = "cannot write " + file + ": the file is not writable";
        return false;
    }
    return true;
}

bool writable(const std::string& file, std::string* error) {
    return folderWritable(file, folderOf(file), error) && fileWritable(file, error);
}

// Every file of the sequence lies in one folder; the ones that exist already are checked
// there, so a sequence does not stop at a frame whose name is taken by a folder.
bool sequenceWritable(const std::string& pattern, const FrameFileName& name, int frames, std::string* error) {
    const fs::path folder = folderOf(frameFileName(name, 0));
    if (!folderWritable(pattern, folder, error)) return false;
    const std::string last = fs::path(frameFileName(name, frames - 1)).filename().string();
    if (last.size() > fileNameMax) {
        *error = "cannot write " + pattern + ": the file names are too long";
        return false;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const long long frame = frameOfFileName(name, it->path().filename().string());
        if (frame >= 0 && frame < frames && !fileWritable(frameFileName(name, static_cast<int>(frame)), error))
            return false;
    }
    if (ec) {
        *error = "cannot write " + pattern + ": the folder " + folder.string() + " cannot be read";
        return false;
    }
    return true;
}

// The same file under two spellings (./a.png and a.png, or two links to one file).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

}  // namespace

bool checkHeadlessOutputs(const HeadlessOptions& options, std::string* error) {
    FrameFileName png;
    if (!options.output.empty()) {
        if (!parseFrameFileName(options.output, &png, error)) return false;
        if (png.sequence ? !sequenceWritable(options.output, png, options.frames, error)
                         : !writable(options.output, error))
            return false;
    }
    if (!options.outputPfm.empty() && !writable(options.outputPfm, error)) return false;
    if (options.output.empty() || options.outputPfm.empty()) return true;
    bool same = false;
    if (!png.sequence) {
        same = sameFile(options.output, options.outputPfm);
    } else {
        // The float image is written after the sequence: it must not replace one of its frames.
        std::error_code ec;
        const long long frame = frameOfFileName(png, fs::path(options.outputPfm).filename().string());
        same = frame >= 0 && frame < options.frames &&
               fs::equivalent(folderOf(options.outputPfm), folderOf(frameFileName(png, 0)), ec);
    }
    if (same) {
        *error = "--output and --output-pfm name the same file (" + options.outputPfm + ")";
        return false;
    }
    return true;
}
