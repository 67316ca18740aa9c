#include "Application/HeadlessOutputs.h"

#include <filesystem>
#include <system_error>
#include <utility>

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
bool sequenceWritable(const HeadlessOutput& output, int first, int end, std::string* error) {
    const FrameFileName& name = output.name;
    const fs::path folder = folderOf(frameFileName(name, first));
    if (!folderWritable(output.text, folder, error)) return false;
    const std::string last = fs::path(frameFileName(name, end - 1)).filename().string();
    if (last.size() > fileNameMax) {
        *error = "cannot write " + output.text + ": the file names are too long";
        return false;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), stop; !ec && it != stop; it.increment(ec)) {
        const long long frame = frameOfFileName(name, it->path().filename().string());
        if (frame >= first && frame < end && !fileWritable(frameFileName(name, static_cast<int>(frame)), error))
            return false;
    }
    if (ec) {
        *error = "cannot write " + output.text + ": the folder " + folder.string() + " cannot be read";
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

bool sameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(folderOf(a), folderOf(b), ec);
}

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The part of a sequence's file names before the number.
std::string fileNameHead(const FrameFileName& name) {
    const size_t slash = name.prefix.rfind('/');
    return slash == std::string::npos ? name.prefix : name.prefix.substr(slash + 1);
}

// Whether a frame of the range [first, end) gets the same file from both outputs.
bool collide(const HeadlessOutput& a, const HeadlessOutput& b, int first, int end) {
    if (!a.name.sequence && !b.name.sequence) return sameFile(a.text, b.text);
    if (!a.name.sequence || !b.name.sequence) {
        // A plain name is written after the sequence: it must not replace one of its frames.
        const HeadlessOutput& sequence = a.name.sequence ? a : b;
        const HeadlessOutput& plain = a.name.sequence ? b : a;
        const long long frame = frameOfFileName(sequence.name, fs::path(plain.text).filename().string());
        return frame >= first && frame < end && sameFolder(plain.text, frameFileName(sequence.name, first));
    }
    // Two sequences: equal names start and end alike, so one name's head must start the other's
    // and one ending must end the other (different formats' endings never do); only then are
    // the frames compared one by one.
    const std::string headA = fileNameHead(a.name), headB = fileNameHead(b.name);
    if (headA.compare(0, headB.size(), headB) != 0 && headB.compare(0, headA.size(), headA) != 0) return false;
    if (!endsWith(a.name.suffix, b.name.suffix) && !endsWith(b.name.suffix, a.name.suffix)) return false;
    if (!sameFolder(frameFileName(a.name, first), frameFileName(b.name, first))) return false;
    for (int frame = first; frame < end; ++frame) {
        const long long other = frameOfFileName(b.name, fs::path(frameFileName(a.name, frame)).filename().string());
        if (other >= first && other < end) return true;
    }
    return false;
}

}  // namespace

std::vector<HeadlessOutput> headlessOutputs(const HeadlessOptions& options) {
    std::vector<HeadlessOutput> outputs;
    const std::pair<ImageFormat, const std::string*> named[] = {
        {ImageFormat::png, &options.output}, {ImageFormat::exr, &options.outputExr}, {ImageFormat::pfm, &options.outputPfm}};
    for (const auto& [format, text] : named) {
        if (text->empty()) continue;
        HeadlessOutput output{format, *text, {}};
        std::string ignored;
        parseFrameFileName(*text, &output.name, &ignored);
        outputs.push_back(output);
    }
    return outputs;
}

bool checkHeadlessOutputs(const HeadlessOptions& options, std::string* error) {
    for (const std::string* text : {&options.output, &options.outputExr, &options.outputPfm}) {
        FrameFileName name;
        if (!text->empty() && !parseFrameFileName(*text, &name, error)) return false;
    }
    const std::vector<HeadlessOutput> outputs = headlessOutputs(options);
    const int first = options.firstFrame, end = options.endFrame;
    for (const HeadlessOutput& output : outputs)
        if (output.name.sequence ? !sequenceWritable(output, first, end, error) : !writable(output.text, error))
            return false;
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (collide(outputs[i], outputs[j], first, end)) {
                *error = outputs[i].text + " and " + outputs[j].text + " name the same file";
                return false;
            }
    return true;
}
