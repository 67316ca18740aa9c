#include "Application/HeadlessOutputs.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool writable(const std::string& file, std::string* error) {
    const fs::path path(file);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + file + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + file + ": the folder " + folder.string() + " is not writable";
        return false;
    }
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

// The same file under two spellings (./a.png and a.png, or two links to one file).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(fs::absolute(a), ec) == fs::weakly_canonical(fs::absolute(b), ec);
}

}  // namespace

bool checkHeadlessOutputs(const HeadlessOptions& options, std::string* error) {
    for (const std::string* file : {&options.output, &options.outputPfm})
        if (!file->empty() && !writable(*file, error)) return false;
    if (!options.output.empty() && !options.outputPfm.empty() && sameFile(options.output, options.outputPfm)) {
        *error = "--output and --output-pfm name the same file (" + options.output + ")";
        return false;
    }
    return true;
}
