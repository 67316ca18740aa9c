/*
 * Encodes an image as OpenEXR in memory, then copies the finished bytes to disk. writeExr checks
 * its input, encode converts the floats and lets the library write through MemoryStream, and the
 * target is opened only once encoding has succeeded. A failed encoding therefore leaves an
 * existing file of that name untouched, whereas opening for the disk write truncates it.
 */
#include "Application/exr/ExrWriter.h"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// The encoder writes into memory, so that a failed disk write is seen (the library's own file
// stream reports some failures only from its destructor) and no half file stays.
class MemoryStream : public Imf::OStream {
public:
    explicit MemoryStream(const char* name) : Imf::OStream(name) {}
    void write(const char c[], int n) override {
        // Grows only when a write passes the current end, so after a seek back bytes are replaced
        // in place: 8 bytes written at position 16 of a 100-byte buffer leave its size at 100.
        if (position_ + static_cast<size_t>(n) > bytes_.size()) bytes_.resize(position_ + static_cast<size_t>(n));
        std::memcpy(bytes_.data() + position_, c, static_cast<size_t>(n));
        position_ += static_cast<size_t>(n);
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t pos) override { position_ = static_cast<size_t>(pos); }
    const std::vector<char>& bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
    size_t position_ = 0;
};

bool encode(MemoryStream& stream, const float* rgb, int width, int height, const ExrFrameAttributes& attributes,
            std::string* error) {
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* channel : {"R", "G", "B"}) header.channels().insert(channel, Imf::Channel(Imf::HALF));
        header.insert("animationTime", Imf::FloatAttribute(attributes.animationTime));
        header.insert("samplesPerPixel", Imf::IntAttribute(attributes.samplesPerPixel));
        header.insert("frame", Imf::IntAttribute(attributes.frame));
        // The library writes slices of the channels' own type: each value is rounded to the
        // nearest half here.
        std::vector<half> halves(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        for (size_t i = 0; i < halves.size(); ++i) halves[i] = half(rgb[i]);
        const size_t pixel = 3 * sizeof(half);
        const size_t row = pixel * static_cast<size_t>(width);
        char* base = reinterpret_cast<char*>(halves.data());
        Imf::FrameBuffer frame;
        // The three slices share one interleaved array and differ only in their start. With width
        // 100, pixel is 6 bytes and row 600, so G of column 2 in row 1 lies at byte 2 + 12 + 600 =
        // 614. The slices hold pointers only, so halves must outlive writePixels.
        frame.insert("R", Imf::Slice(Imf::HALF, base, pixel, row));
        frame.insert("G", Imf::Slice(Imf::HALF, base + sizeof(half), pixel, row));
        frame.insert("B", Imf::Slice(Imf::HALF, base + 2 * sizeof(half), pixel, row));
        // The destructor seeks back to fill in the line offset table, so file must be destroyed
        // before the stream's bytes are used; leaving the try block ensures that.
        Imf::OutputFile file(stream, header, 1);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
}

}  // namespace

bool writeExr(const std::string& fileName, const float* rgb, int width, int height,
              const ExrFrameAttributes& attributes, std::string* error) {
    // Checked before encode casts the sizes to size_t, where a negative one would become huge.
    if (rgb == nullptr || width <= 0 || height <= 0) {
        *error = "no image to write";
        return false;
    }
    MemoryStream stream(fileName.c_str());
    std::string reason;
    if (!encode(stream, rgb, width, height, attributes, &reason)) {
        *error = fileName + ": " + reason;
        return false;
    }
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        *error = fileName + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<char>& bytes = stream.bytes();
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may fail to reach the disk only here. The call stands before "&& ok" so that
    // flushing and closing happen even after a short write.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        *error = fileName + ": " + std::strerror(errno);
        std::remove(fileName.c_str());
        return false;
    }
    return true;
}
