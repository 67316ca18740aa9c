/*
 * Turns a model or a refusal into one tagged byte stream and back. The write functions push their
 * pieces through a chaining wrapper around the caller's sink and work out each section's size
 * before its payload, because a sink cannot go back to patch it. The reader takes the sections in
 * whatever order they come and gives each known payload to a helper that returns null or a phrase
 * naming the problem. References between sections are checked after the last one, since the list
 * they point into may come later. Results gather in a local model that replaces the caller's on
 * success alone.
 */
#include "Loaders/import/ModelStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr char magic[4] = {'V', 'K', 'M', 'S'};
constexpr std::uint32_t version = 1;

// Packs four letters with the first in the lowest byte, so on a little-endian machine the tag
// appears in the stream as readable text. The array of 5 counts the literal's closing null, so a
// name of another length does not compile. The casts to uint8_t keep a negative char from
// spreading its sign over the higher bytes.
constexpr std::uint32_t tagOf(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
           std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}
constexpr std::uint32_t materialsTag = tagOf("MTRL");
constexpr std::uint32_t facesTag = tagOf("FACE");
constexpr std::uint32_t framesTag = tagOf("FRMS");
constexpr std::uint32_t texCoordsTag = tagOf("TXCO");
constexpr std::uint32_t imagesTag = tagOf("IMGS");
constexpr std::uint32_t materialImagesTag = tagOf("MTEX");
constexpr std::uint32_t warningsTag = tagOf("WARN");
constexpr std::uint32_t refusalTag = tagOf("FAIL");
constexpr std::uint32_t doneTag = tagOf("DONE");

// Four colours of three floats, then the specular exponent and the refraction index: 4 * 3 + 2.
// The size sums and the reader's count check rest on it, so it must change together with what is
// written per material.
constexpr std::size_t floatsPerMaterial = 14;

// Chains writes and remembers the first failure: after it the sink is not called again, so callers
// may write on and ask ok() once at the end. It keeps a reference to the sink, which must outlive
// it.
class Out {
public:
    explicit Out(const StreamSink& sink) : sink_(sink) {}
    Out& bytes(const void* data, std::size_t size) {
        if (ok_ && size > 0) ok_ = sink_(data, size);
        return *this;
    }
    Out& u32(std::uint32_t v) { return bytes(&v, sizeof v); }
    Out& f32(float v) { return bytes(&v, sizeof v); }
    // Writes the tag and the payload size only; the caller must then write exactly `size` bytes,
    // or the reader takes the next tag from the wrong place.
    Out& section(std::uint32_t tag, std::uint64_t size) {
        u32(tag);
        return bytes(&size, sizeof size);
    }
    Out& header() { return bytes(magic, sizeof magic).u32(version); }
    bool ok() const { return ok_; }

private:
    const StreamSink& sink_;
    bool ok_ = true;
};

void putVec(Out& out, const vec3f& v) { out.f32(v.x).f32(v.y).f32(v.z); }

// Reads fixed-size values from a range whose end is known; every read is checked.
class In {
public:
    In(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
    bool bytes(void* to, std::size_t size) {
        // Compared with what is left rather than by advancing the pointer first, so a huge size
        // cannot overflow the pointer. A failed read moves nothing.
        if (size > left()) return false;
        if (size == 0) return true;  // `to` may be an empty list's null
        std::memcpy(to, at_, size);
        at_ += size;
        return true;
    }
    bool u32(std::uint32_t& v) { return bytes(&v, sizeof v); }
    bool u64(std::uint64_t& v) { return bytes(&v, sizeof v); }
    // Infinities and NaN fail just like a missing value. Lists copied whole with bytes() bypass
    // this test and need their own loop.
    bool f32(float& v) { return bytes(&v, sizeof v) && std::isfinite(v); }
    const unsigned char* at() const { return at_; }
    // Does not check the size: callers compare it with left() first.
    void skip(std::size_t size) { at_ += size; }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

bool getVec(In& in, vec3f& v) { return in.f32(v.x) && in.f32(v.y) && in.f32(v.z); }

// Control characters, line breaks included, become spaces, so the text stays on one line when it
// is printed. Bytes from 128 up are kept, which leaves UTF-8 names intact. The caller has already
// checked that `size` bytes are there.
std::string oneLine(const unsigned char* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return text;
}

// Takes its reader by value, as the other section readers do: it advances a copy, and
// readModelStream moves on by the section's stated length.
const char* readMaterials(In in, std::vector<Material>& materials) {
    std::uint32_t count = 0;
    if (!in.u32(count) || count == 0) return "no materials";
    // Each material needs at least its name size and numbers: a count beyond that is a lie.
    if (count > in.left() / (4 + 4 * floatsPerMaterial)) return "more materials than bytes";
    materials.resize(count);
    for (Material& m : materials) {
        std::uint32_t nameBytes = 0;
        if (!in.u32(nameBytes) || nameBytes > maxStreamNameBytes || nameBytes > in.left()) return "a bad material name";
        m.name = oneLine(in.at(), nameBytes);
        in.skip(nameBytes);
        if (!getVec(in, m.diffuse) || !getVec(in, m.specular) || !getVec(in, m.ambient) || !getVec(in, m.emission) ||
            !in.f32(m.specularExponent) || !in.f32(m.refractionIndex))
            return "a material value that is not a finite number";
    }
    return in.left() == 0 ? nullptr : "bytes after the materials";
}

const char* readFaces(In in, std::vector<Face>& faces) {
    std::uint32_t count = 0;
    if (!in.u32(count) || count == 0) return "no triangles";
    // A face is four 32-bit values, 16 bytes. The match must be exact, which is why the reads in
    // the loop need no check of their own.
    if (in.left() != std::size_t(count) * 16) return "a face list of the wrong size";
    faces.resize(count);
    for (Face& face : faces) {
        std::uint32_t values[4];
        in.bytes(values, sizeof values);
        // Kept as unsigned here; the ranges are checked once the lists are known.
        face.material = values[0] > 0x7fffffffu ? -1 : static_cast<int>(values[0]);
        // An index too large for an int becomes -1, which checkIndices later refuses. The other
        // two indices of a corner are not in the stream and start as -1.
        for (int c = 0; c < 3; ++c)
            face.corners[c] = {values[c + 1] > 0x7fffffffu ? -1 : static_cast<int>(values[c + 1]), -1, -1};
    }
    return nullptr;
}

const char* readFrames(In in, ImportedModel& model) {
    std::uint32_t frames = 0, vertices = 0;
    if (!in.u32(frames) || !in.u32(vertices)) return "a truncated key frame header";
    if (frames == 0 || frames > maxStreamFrames) return "a key frame count out of range";
    // Face corners hold vertex indices as int, so a larger count would have vertices no face could
    // name.
    if (vertices == 0 || vertices > 0x7fffffffu) return "a vertex count out of range";
    const std::size_t floatsPerFrame = std::size_t(vertices) * 3;
    // Divides instead of multiplying frames by floats, a product that could overflow. Two frames
    // of three vertices leave 72 bytes: 18 floats, 18 / 2 = 9 = 3 * 3 and no remainder. The
    // remainder test catches what the division drops, such as 19 floats.
    if (in.left() % 4 != 0 || in.left() / 4 / frames != floatsPerFrame || in.left() / 4 % frames != 0)
        return "key frames of the wrong size";
    model.frameCount = frames;
    model.vertexCount = vertices;
    model.positions.resize(floatsPerFrame * frames);
    in.bytes(model.positions.data(), model.positions.size() * sizeof(float));
    // The block was copied without looking at its values, so they are tested here.
    for (float v : model.positions)
        if (!std::isfinite(v)) return "a vertex that is not a finite number";
    return nullptr;
}

const char* readTexCoords(In in, ImportedModel& model) {
    // A pair is two floats, 8 bytes. Whether there is one pair per vertex is left to checkIndices,
    // as the key frames may not have been read yet.
    if (in.left() % 8 != 0 || in.left() / 8 > 0x7fffffffu) return "texture coordinates of the wrong size";
    model.texCoords.resize(in.left() / 4);
    in.bytes(model.texCoords.data(), model.texCoords.size() * sizeof(float));
    for (float v : model.texCoords)
        if (!std::isfinite(v)) return "a texture coordinate that is not a finite number";
    return nullptr;
}

const char* readImages(In in, std::vector<TextureImage>& images) {
    std::uint32_t count = 0;
    if (!in.u32(count)) return "a truncated image list";
    // Each image needs at least its name size, size and wrap modes and one texel.
    if (count > in.left() / 24) return "more images than bytes";
    images.resize(count);
    std::size_t texels = 0;
    for (TextureImage& image : images) {
        std::uint32_t nameBytes = 0, wrapS = 0, wrapT = 0;
        if (!in.u32(nameBytes) || nameBytes > maxStreamNameBytes || nameBytes > in.left()) return "a bad image name";
        image.name = oneLine(in.at(), nameBytes);
        in.skip(nameBytes);
        if (!in.u32(image.width) || !in.u32(image.height) || !in.u32(wrapS) || !in.u32(wrapT))
            return "a truncated image";
        // The sides are bounded one by one and then by their product, which is taken in size_t so
        // that it does not wrap at 32 bits.
        if (image.width == 0 || image.height == 0 || image.width > maxTextureSide || image.height > maxTextureSide ||
            std::size_t(image.width) * image.height > maxTextureTexels)
            return "an image size out of range";
        // Must come before the casts: a larger number would give a TextureWrap value that the enum
        // does not name.
        if (wrapS > 2 || wrapT > 2) return "an image wrap mode out of range";
        image.wrapS = static_cast<TextureWrap>(wrapS);
        image.wrapT = static_cast<TextureWrap>(wrapT);
        const std::size_t n = std::size_t(image.width) * image.height;
        // Added up over the whole list and tested before the texels are allocated, so many images
        // that are each within the limits still cannot exceed the total.
        texels += n;
        if (texels > maxSceneTextureTexels) return "more texels than a model may have";
        if (n > in.left() / 4) return "an image longer than its section";
        image.texels.resize(n);
        in.bytes(image.texels.data(), n * 4);
    }
    return in.left() == 0 ? nullptr : "bytes after the images";
}

// Copies the indices as they are, -1 included; applyMaterialImages checks them once the materials
// and images are known.
const char* readMaterialImages(In in, std::vector<int>& materialImages) {
    std::uint32_t count = 0;
    if (!in.u32(count) || in.left() != std::size_t(count) * 4) return "a material image list of the wrong size";
    materialImages.resize(count);
    in.bytes(materialImages.data(), materialImages.size() * sizeof(int));
    return nullptr;
}

const char* readWarnings(In in, std::vector<std::string>& warnings) {
    std::uint32_t count = 0;
    if (!in.u32(count) || count > maxStreamWarnings) return "a warning count out of range";
    warnings.resize(count);
    for (std::string& warning : warnings) {
        std::uint32_t bytes = 0;
        // An empty warning makes the stream invalid, so the writer leaves such lines out.
        if (!in.u32(bytes) || bytes == 0 || bytes > maxStreamMessageBytes || bytes > in.left()) return "a bad warning";
        warning = oneLine(in.at(), bytes);
        in.skip(bytes);
    }
    return in.left() == 0 ? nullptr : "bytes after the warnings";
}

// The image list of every material, once all sections are known.
const char* applyMaterialImages(const std::vector<int>& materialImages, bool given, ImportedModel& model) {
    // Without the section the materials keep the diffuseTexture they were created with.
    if (!given) return nullptr;
    if (materialImages.size() != model.materials.size()) return "a material image list for other materials";
    for (std::size_t m = 0; m < materialImages.size(); ++m) {
        const int image = materialImages[m];
        // -1 stands for no image and passes; with two images, 0 and 1 pass as well, while 2 and -2
        // are refused.
        if (image < -1 || (image >= 0 && static_cast<std::size_t>(image) >= model.textures.size()))
            return "a material with an image that does not exist";
        // Only emptiness is tested here; checkIndices, which runs first, has matched the number of
        // coordinates to the vertices.
        if (image >= 0 && model.texCoords.empty()) return "an image but no texture coordinates";
        model.materials[m].diffuseTexture = image;
    }
    return nullptr;
}

// Needs the materials, faces and key frames all read. It also catches the -1 that readFaces stores
// for an index too large for an int.
const char* checkIndices(const ImportedModel& model) {
    for (const Face& face : model.faces) {
        if (face.material < 0 || static_cast<std::size_t>(face.material) >= model.materials.size())
            return "a face with a material that does not exist";
        for (const FaceCorner& corner : face.corners)
            if (corner.vertex < 0 || static_cast<unsigned>(corner.vertex) >= model.vertexCount)
                return "a face with a vertex that does not exist";
    }
    if (!model.texCoords.empty() && model.texCoords.size() != std::size_t(model.vertexCount) * 2)
        return "texture coordinates for another vertex count";
    return nullptr;
}

StreamContent invalid(const char* why) { return {StreamContent::Invalid, why}; }

}  // namespace

// Needs at least one key frame, as frame 0 gives the faces and the vertex count. A false return
// can come after part of the stream has gone out; that part has no end section, so readModelStream
// rejects it.
bool writeModelStream(const std::vector<Material>& materials, const KeyFrameAnimation& animation,
                      const std::vector<float>& texCoords, const std::vector<TextureImage>& images,
                      const std::vector<std::string>& warnings, const StreamSink& sink) {
    Out out(sink);
    out.header();
    std::uint64_t materialBytes = 4;
    // Has to count exactly what the loop below writes, with the same shortened name length. One
    // material named "Default" gives 4 + (4 + 7 + 56) = 71 bytes.
    for (const Material& m : materials)
        materialBytes += 4 + std::min(m.name.size(), maxStreamNameBytes) + 4 * floatsPerMaterial;
    out.section(materialsTag, materialBytes).u32(static_cast<std::uint32_t>(materials.size()));
    for (const Material& m : materials) {
        const std::size_t nameBytes = std::min(m.name.size(), maxStreamNameBytes);
        out.u32(static_cast<std::uint32_t>(nameBytes)).bytes(m.name.data(), nameBytes);
        putVec(out, m.diffuse);
        putVec(out, m.specular);
        putVec(out, m.ambient);
        putVec(out, m.emission);
        out.f32(m.specularExponent).f32(m.refractionIndex);
    }

    const KeyFrame& first = animation.frames[0];
    out.section(facesTag, 4 + std::uint64_t(first.faceCount) * 16).u32(first.faceCount);
    for (unsigned f = 0; f < first.faceCount; ++f) {
        const Face& face = first.faces[f];
        // A negative index wraps to a value above 0x7fffffff, which the reader turns back into -1
        // and refuses.
        const std::uint32_t values[4] = {std::uint32_t(face.material), std::uint32_t(face.corners[0].vertex),
                                         std::uint32_t(face.corners[1].vertex), std::uint32_t(face.corners[2].vertex)};
        out.bytes(values, sizeof values);
    }

    const unsigned vertices = first.vertexCount;
    // Two frames of three vertices: 8 + 2 * 3 * 12 = 80 bytes, the 8 being the two counts. The
    // product is taken in 64 bits.
    out.section(framesTag, 8 + std::uint64_t(animation.frameCount) * vertices * 12).u32(animation.frameCount).u32(vertices);
    std::vector<float> xyz(std::size_t(vertices) * 3);
    // Stops as soon as the sink fails, to save gathering further frames that nobody would receive.
    for (unsigned k = 0; k < animation.frameCount && out.ok(); ++k) {
        const KeyFrame& frame = animation.frames[k];
        // The section size already promised this vertex count for every frame.
        if (frame.vertexCount != vertices) return false;
        for (unsigned v = 0; v < vertices; ++v) {
            // Packs x, y and z tightly; a fourth component of the vertex would break the 12 bytes
            // per vertex of the section size.
            xyz[3 * v] = frame.vertices[v].x;
            xyz[3 * v + 1] = frame.vertices[v].y;
            xyz[3 * v + 2] = frame.vertices[v].z;
        }
        out.bytes(xyz.data(), xyz.size() * sizeof(float));
    }

    if (!texCoords.empty()) {
        if (texCoords.size() != std::size_t(vertices) * 2) return false;
        out.section(texCoordsTag, texCoords.size() * sizeof(float)).bytes(texCoords.data(), texCoords.size() * sizeof(float));
    }
    // The materials' image indices are sent along with the images only, so a model without images
    // carries neither section.
    if (!images.empty()) {
        std::uint64_t imageBytes = 4;
        for (const TextureImage& image : images) {
            // The reader works out the texel count from width and height, so a list of another
            // length would shift everything after it.
            if (image.texels.size() != std::size_t(image.width) * image.height) return false;
            imageBytes += 4 + std::min(image.name.size(), maxStreamNameBytes) + 16 + 4 * std::uint64_t(image.texels.size());
        }
        out.section(imagesTag, imageBytes).u32(static_cast<std::uint32_t>(images.size()));
        for (const TextureImage& image : images) {
            const std::size_t nameBytes = std::min(image.name.size(), maxStreamNameBytes);
            out.u32(static_cast<std::uint32_t>(nameBytes)).bytes(image.name.data(), nameBytes);
            out.u32(image.width).u32(image.height).u32(static_cast<std::uint32_t>(image.wrapS));
            out.u32(static_cast<std::uint32_t>(image.wrapT)).bytes(image.texels.data(), image.texels.size() * 4);
        }
        out.section(materialImagesTag, 4 + 4 * std::uint64_t(materials.size())).u32(static_cast<std::uint32_t>(materials.size()));
        // An index of -1 travels as 0xffffffff and is -1 again when the reader copies the bytes
        // into an int.
        for (const Material& m : materials) out.u32(static_cast<std::uint32_t>(m.diffuseTexture));
    }
    std::vector<std::string> lines;
    // Filtered and shortened into a separate list first, so that the count and sizes written match
    // the lines sent and stay within the limits readWarnings enforces.
    for (const std::string& w : warnings)
        if (!w.empty() && lines.size() < maxStreamWarnings) lines.push_back(w.substr(0, maxStreamMessageBytes));
    if (!lines.empty()) {
        std::uint64_t warningBytes = 4;
        for (const std::string& line : lines) warningBytes += 4 + line.size();
        out.section(warningsTag, warningBytes).u32(static_cast<std::uint32_t>(lines.size()));
        for (const std::string& line : lines) out.u32(static_cast<std::uint32_t>(line.size())).bytes(line.data(), line.size());
    }
    // The end section tells the reader that nothing was cut off. ok() covers every write since the
    // header.
    return out.section(doneTag, 0).ok();
}

// The message must not be empty: the reader takes a refusal of length 0 for an invalid stream.
bool writeRefusalStream(const std::string& message, const StreamSink& sink) {
    const std::size_t size = std::min(message.size(), maxStreamMessageBytes);
    Out out(sink);
    return out.header().section(refusalTag, size).bytes(message.data(), size).section(doneTag, 0).ok();
}

StreamContent readModelStream(const unsigned char* data, std::size_t size, ImportedModel& model) {
    In in(data, size);
    char head[4];
    std::uint32_t streamVersion = 0;
    if (!in.bytes(head, sizeof head) || std::memcmp(head, magic, sizeof magic) != 0) return invalid("no stream header");
    if (!in.u32(streamVersion) || streamVersion != version) return invalid("another stream version");

    ImportedModel read;
    std::vector<int> materialImages;
    std::vector<std::string> warnings;
    bool haveMaterials = false, haveFaces = false, haveFrames = false;
    bool haveTexCoords = false, haveImages = false, haveMaterialImages = false, haveWarnings = false;
    for (;;) {
        std::uint32_t tag = 0;
        std::uint64_t length = 0;
        if (!in.u32(tag) || !in.u64(length)) return invalid("it ends early");
        // Compared as 64 bits before the length is narrowed to size_t, so that a huge length
        // cannot shrink into a plausible one.
        if (length > in.left()) return invalid("a section longer than the stream");
        // Limits the helper to this section, so a wrong count inside it cannot read into the next.
        const In body(in.at(), static_cast<std::size_t>(length));
        const char* problem = nullptr;
        if (tag == doneTag) {
            // A length is not enough to end the stream: anything after the end section makes it
            // invalid.
            if (length != 0 || in.left() != 0) return invalid("bytes after its end");
            break;
        } else if (tag == refusalTag) {
            if (length == 0 || length > maxStreamMessageBytes) return invalid("a refusal of the wrong size");
            // Returns at once, without looking at what follows and whatever sections came before;
            // `model` stays untouched.
            return {StreamContent::Refusal, oneLine(in.at(), static_cast<std::size_t>(length))};
        } else if (tag == materialsTag) {
            // A repeated section is refused before it is parsed, so it cannot replace a list that
            // was already read. The same holds for the sections below.
            problem = haveMaterials ? "two material lists" : readMaterials(body, read.materials);
            haveMaterials = true;
        } else if (tag == facesTag) {
            problem = haveFaces ? "two face lists" : readFaces(body, read.faces);
            haveFaces = true;
        } else if (tag == framesTag) {
            problem = haveFrames ? "two key frame lists" : readFrames(body, read);
            haveFrames = true;
        } else if (tag == texCoordsTag) {
            problem = haveTexCoords ? "two texture coordinate lists" : readTexCoords(body, read);
            haveTexCoords = true;
        } else if (tag == imagesTag) {
            problem = haveImages ? "two image lists" : readImages(body, read.textures);
            haveImages = true;
        } else if (tag == materialImagesTag) {
            problem = haveMaterialImages ? "two material image lists" : readMaterialImages(body, materialImages);
            haveMaterialImages = true;
        } else if (tag == warningsTag) {
            problem = haveWarnings ? "two warning lists" : readWarnings(body, warnings);
            haveWarnings = true;
        }
        // An unknown tag matches no branch, leaves `problem` null and is passed over by its
        // length.
        if (problem != nullptr) return invalid(problem);
        in.skip(static_cast<std::size_t>(length));
    }
    // Texture coordinates, images, their material list and warnings may be absent; a model needs
    // these three.
    if (!haveMaterials || !haveFaces || !haveFrames) return invalid("a missing section");
    if (const char* problem = checkIndices(read)) return invalid(problem);
    if (const char* problem = applyMaterialImages(materialImages, haveMaterialImages, read)) return invalid(problem);
    model = std::move(read);
    return {StreamContent::Model, {}, std::move(warnings)};
}
