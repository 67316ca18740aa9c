#include "Loaders/CameraPath.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Loaders/TextScanning.h"

namespace {

// Bytes of a file or of text in memory through one buffer, so that lines of any length
// pass without being held whole.
class ByteStream {
public:
    explicit ByteStream(std::FILE* file) : file_(file), buffer_(std::size_t(1) << 16) {}
    explicit ByteStream(std::string_view text) : data_(text.data()), end_(text.size()) {}

    int peek() {
        if (pos_ == end_ && !refill()) return EOF;
        return static_cast<unsigned char>(data_[pos_]);
    }
    int get() {
        const int c = peek();
        if (c != EOF) ++pos_;
        return c;
    }

private:
    bool refill() {
        if (!file_) return false;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        pos_ = 0;
        data_ = buffer_.data();
        return end_ > 0;
    }

    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Tokens longer than this are cut (the rest is read and dropped).
constexpr std::size_t maxTokenLength = 4096;

class PathParser {
public:
    PathParser(ByteStream& in, CameraPath& path) : in_(in), path_(path) {}

    void run() {
        std::string token;
        while (nextToken(token)) {
            if (token == "createNode") {
                if (nextToken(token) && token == "animCurveTL") {
                    while (nextToken(token) && token != "-n") {
                    }
                    std::string name;
                    chooseChannel(nextToken(name) ? name : std::string());
                } else {
                    // Keys of other curve types belong to no channel.
                    track_ = nullptr;
                }
            } else if (token == "setAttr") {
                bool found = false;
                while (nextToken(token))
                    if (token[0] == '"') {
                        found = true;
                        break;
                    }
                if (found && token == "\".ktv[0:3]\"" && track_) readKeys();
            }
            skipRestOfLine();
        }
    }

private:
    bool nextToken(std::string& token) {
        token.clear();
        int c = in_.peek();
        while (c != EOF && text::isSpace(static_cast<char>(c))) {
            in_.get();
            c = in_.peek();
        }
        if (c == EOF) return false;
        while (c != EOF && !text::isSpace(static_cast<char>(c))) {
            if (token.size() < maxTokenLength) token.push_back(static_cast<char>(c));
            in_.get();
            c = in_.peek();
        }
        return true;
    }

    // A token of the key list: stops at blanks and at the closing ";". False at the ";".
    bool nextListToken(std::string& token) {
        token.clear();
        int c = in_.peek();
        while (c != EOF && text::isSpace(static_cast<char>(c))) {
            in_.get();
            c = in_.peek();
        }
        if (c == EOF) return false;
        if (c == ';') {
            in_.get();
            return false;
        }
        while (c != EOF && c != ';' && !text::isSpace(static_cast<char>(c))) {
            if (token.size() < maxTokenLength) token.push_back(static_cast<char>(c));
            in_.get();
            c = in_.peek();
        }
        return true;
    }

    void skipRestOfLine() {
        int c;
        do {
            c = in_.get();
        } while (c != EOF && c != '\n');
    }

    void chooseChannel(const std::string& name) {
        static const char* const channels[] = {"translateX", "translateY", "translateZ",
                                               "rotateX",    "rotateY",    "rotateZ"};
        track_ = nullptr;  // a curve of none of the six channels is not read
        for (int i = 0; i < 6; ++i) {
            if (name.find(channels[i]) != std::string::npos) {
                track_ = i < 3 ? &path_.pathPositions : &path_.pathRotations;
                component_ = i % 3;
                return;
            }
        }
    }

    // Pairs of frame number (from 1) and value, up to the next ";".
    void readKeys() {
        std::string frameToken, valueToken;
        bool parsing = true;
        for (;;) {
            if (!nextListToken(frameToken)) return;
            if (!nextListToken(valueToken)) return;
            int frame;
            float value;
            if (!parsing || !text::tokenInt(frameToken, frame) || !text::tokenFloat(valueToken, value)) {
                parsing = false;  // the rest of the list up to ";" is dropped
                continue;
            }
            if (frame < 1) continue;  // frames count from 1: there is no entry for 0
            if (frame > CameraPath::maxFrame) {
                std::fprintf(stderr, "Skipping camera path key at frame %d: beyond frame %d\n", frame,
                             CameraPath::maxFrame);
                continue;
            }
            if (track_->size() < static_cast<std::size_t>(frame)) track_->resize(static_cast<std::size_t>(frame));
            (*track_)[static_cast<std::size_t>(frame - 1)][component_] = value;
        }
    }

    ByteStream& in_;
    CameraPath& path_;
    std::vector<vec3f>* track_ = nullptr;
    int component_ = 0;
};

}  // namespace

int CameraPath::load(const std::string& fileName) {
    // A folder opens like a file but holds nothing to read.
    std::error_code ec;
    std::FILE* file = std::filesystem::is_directory(fileName, ec) ? nullptr : std::fopen(fileName.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "Failed to Load CameraPath File. %s\n", fileName.c_str());
        std::fflush(stderr);
        return 1;
    }
    ByteStream in(file);
    PathParser(in, *this).run();
    std::fclose(file);
    frameCount = static_cast<unsigned>(pathPositions.size());
    return 0;
}

void CameraPath::parse(std::string_view text) {
    ByteStream in(text);
    PathParser(in, *this).run();
    frameCount = static_cast<unsigned>(pathPositions.size());
}
