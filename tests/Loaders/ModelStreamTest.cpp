// The importer's answer: written and read back, and read from bytes built here by hand, the way
// a crashed, confused or hostile importer could leave them. Nothing but a complete, consistent
// stream may become a model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Loaders/LoaderTestSupport.h"
#include "Loaders/import/ModelStream.h"
#include "loaders/model_stream_input.h"

namespace {

// Stream bytes put together field by field, independently of the writer.
class Bytes {
public:
    // Adds the characters alone, with no length and no terminator. Where the format wants a
    // length, the caller puts it first, so a case can also write one that disagrees with the text.
    Bytes& raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // Copies the value's bytes as they lie in memory, so the width written is that of T. Callers
    // name T explicitly because a bare literal such as 1 would go out as an int, and a size field
    // needs eight bytes rather than four.
    template <typename T>
    Bytes& put(T v) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        data.insert(data.end(), p, p + sizeof v);
        return *this;
    }
    Bytes& append(const Bytes& more) {
        data.insert(data.end(), more.data.begin(), more.data.end());
        return *this;
    }
    // A section is a four-character tag, a 64-bit payload size and the payload. The size is taken
    // from the payload at the moment of the call, so a payload changed beforehand still gets a
    // true section size and only its inside is wrong.
    Bytes& section(const std::string& tag, const Bytes& payload) { return raw(tag).put<std::uint64_t>(payload.data.size()).append(payload); }
    // Public so that a case can overwrite a field at its byte offset or cut the payload short.
    std::vector<unsigned char> data;
};

// Eight bytes: the magic, then the version at byte 4. The first section's tag starts at byte 8.
Bytes header() { return Bytes().raw("VKMS").put<std::uint32_t>(1); }

// Name length, name, then 14 floats that all hold the same value. "Default" takes 4 + 7 + 56 = 67
// bytes.
Bytes material(const std::string& name, float value = 0.5f) {
    Bytes b;
    b.put<std::uint32_t>(static_cast<std::uint32_t>(name.size())).raw(name);
    for (int i = 0; i < 14; ++i) b.put(value);
    return b;
}

// Two materials, one triangle with material 1, two key frames of three vertices.
struct Parts {
    // The count is at byte 0, the first name's length at 4, "Default" at 8 to 14, and the first
    // material's floats start at 15. Cases below rely on these offsets.
    Bytes materials = Bytes().put<std::uint32_t>(2).append(material("Default")).append(material("red", 0.25f));
    // Face count, then for the one face its material and three vertex indices: 20 bytes. Index 2
    // is the last that three vertices allow, and material 1 the last of two.
    Bytes faces = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(1).put<std::uint32_t>(0).put<std::uint32_t>(1).put<std::uint32_t>(2);
    // Frame count at byte 0, vertex count at byte 4, then 2 x 3 x 3 = 18 floats from byte 8. Each
    // float equals its own position, so a misplaced read shows: key frame 1 starts at 9, and z of
    // its vertex 2 is 9 + 2 * 3 + 2 = 17.
    Bytes frames = [] {
        Bytes b;
        b.put<std::uint32_t>(2).put<std::uint32_t>(3);
        for (int i = 0; i < 18; ++i) b.put(static_cast<float>(i));
        return b;
    }();

    // Builds the bytes anew on each call, so changes made to the payloads before it are in the
    // result. DONE has no payload and must come last.
    std::vector<unsigned char> stream() const {
        return header().section("MTRL", materials).section("FACE", faces).section("FRMS", frames).section("DONE", Bytes()).data;
    }
};

// Name length, name, width, height, the two wrap modes, then four bytes per texel. The texel count
// is taken from the sizes, so an image made here holds what it claims.
Bytes image(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t wrapS = 0,
            std::uint32_t wrapT = 0) {
    Bytes b;
    b.put<std::uint32_t>(static_cast<std::uint32_t>(name.size())).raw(name);
    b.put(width).put(height).put(wrapS).put(wrapT);
    // Texels differ by their index, so a wrong order would be noticed.
    for (std::uint32_t t = 0; t < width * height; ++t) b.put<std::uint32_t>(0xff000000u + t);
    return b;
}

// Parts with texture coordinates for the three vertices, one 2 x 1 image that material 1 names,
// and a warning.
struct TexturedParts : Parts {
    // Two floats per vertex and no count in front: 24 bytes, whose number has to agree with the
    // vertex count in FRMS.
    Bytes texCoords = [] {
        Bytes b;
        for (float v : {0.f, 0.f, 1.f, 0.f, 0.5f, 1.f}) b.put(v);
        return b;
    }();
    // Wrap modes 1 and 2 differ from each other, so a swap of S and T cannot go unseen.
    Bytes images = Bytes().put<std::uint32_t>(1).append(image("wood.png", 2, 1, 1, 2));
    // One signed entry per material after the count: -1 at byte 4 for no image, and 0 at byte 8
    // for the first image.
    Bytes materialImages = Bytes().put<std::uint32_t>(2).put<std::int32_t>(-1).put<std::int32_t>(0);
    // Count at byte 0, length at byte 4, then exactly the 10 characters of the text.
    Bytes warnings = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(10).raw("warning: x");

    // Hides the base's function and is not virtual: called through a Parts reference, stream()
    // would leave out the four added sections.
    std::vector<unsigned char> stream() const {
        return header().section("MTRL", materials).section("FACE", faces).section("FRMS", frames)
            .section("TXCO", texCoords).section("IMGS", images).section("MTEX", materialImages)
            .section("WARN", warnings).section("DONE", Bytes()).data;
    }
};

// Callers that only want the verdict pass no model, and the content then goes into one that is
// thrown away.
StreamContent read(const std::vector<unsigned char>& bytes, ImportedModel* model = nullptr) {
    ImportedModel scratch;
    return readModelStream(bytes.data(), bytes.size(), model != nullptr ? *model : scratch);
}

}  // namespace

TEST(ModelStream, HandBuiltStreamReads) {
    ImportedModel model;
    ASSERT_EQ(read(Parts().stream(), &model).kind, StreamContent::Model);
    ASSERT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(model.materials[1].name, "red");
    EXPECT_EQ(model.materials[1].specularExponent, 0.25f);
    ASSERT_EQ(model.faces.size(), 1u);
    EXPECT_EQ(model.faces[0].material, 1);
    EXPECT_EQ(model.faces[0].corners[2].vertex, 2);
    // The stream carries vertex indices only, so a corner's normal index reads as -1, meaning
    // none.
    EXPECT_EQ(model.faces[0].corners[2].normal, -1);
    EXPECT_EQ(model.frameCount, 2u);
    EXPECT_EQ(model.vertexCount, 3u);
    EXPECT_EQ(model.frame(1)[0], 9.f);
}

// The writer's stream of a model read back is that model; key frames made of it carry it.
TEST(ModelStream, WrittenModelReadsBack) {
    ImportedModel model;
    ASSERT_EQ(read(Parts().stream(), &model).kind, StreamContent::Model);
    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);
    ASSERT_EQ(animation.frameCount, 2u);
    EXPECT_EQ(animation.frames[1].vertices[2].z, 17.f);
    EXPECT_NEAR(animation.frames[0].materials[1].diffuse.x, 0.25f / 3.14159265f, 1e-7f) << "finalised";
    std::vector<unsigned char> written;
    // The materials come from the model, not from the key frames, whose diffuse was divided by pi:
    // 0.25 became about 0.0796 there, and those bytes would not match. The empty lists must add no
    // sections, or the comparison below fails.
    ASSERT_TRUE(writeModelStream(model.materials, animation, {}, {}, {}, [&](const void* p, std::size_t n) {
        // The sink may be called with pieces of any size, so it appends them and answers true for
        // bytes taken.
        written.insert(written.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return true;
    }));
    EXPECT_EQ(written, Parts().stream());
}

// Texture coordinates, images and their materials, and warnings: read, made into key frames,
// written again byte for byte.
TEST(ModelStream, TextureSectionsReadAndWriteBack) {
    ImportedModel model;
    const StreamContent content = read(TexturedParts().stream(), &model);
    ASSERT_EQ(content.kind, StreamContent::Model) << content.text;
    EXPECT_EQ(content.warnings, std::vector<std::string>{"warning: x"});
    EXPECT_EQ(model.texCoords, (std::vector<float>{0, 0, 1, 0, 0.5f, 1}));
    ASSERT_EQ(model.textures.size(), 1u);
    EXPECT_EQ(model.textures[0].name, "wood.png");
    EXPECT_EQ(model.textures[0].width, 2u);
    EXPECT_EQ(model.textures[0].height, 1u);
    EXPECT_EQ(model.textures[0].wrapS, TextureWrap::clampToEdge);
    EXPECT_EQ(model.textures[0].wrapT, TextureWrap::mirroredRepeat);
    EXPECT_EQ(model.textures[0].texels, (std::vector<std::uint32_t>{0xff000000u, 0xff000001u}));
    EXPECT_EQ(model.materials[0].diffuseTexture, -1);
    EXPECT_EQ(model.materials[1].diffuseTexture, 0);

    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);
    std::vector<unsigned char> written;
    ASSERT_TRUE(writeModelStream(model.materials, animation, model.texCoords, model.textures, content.warnings,
                                 [&](const void* p, std::size_t n) {
                                     written.insert(written.end(), static_cast<const unsigned char*>(p),
                                                    static_cast<const unsigned char*>(p) + n);
                                     return true;
                                 }));
    EXPECT_EQ(written, TexturedParts().stream());
}

TEST(ModelStream, HostileTextureSectionsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Changes one fresh set of parts and serialises it, so each case differs from the good stream
    // only by its own change.
    auto with = [](auto change) {
        TexturedParts p;
        change(p);
        return p.stream();
    };
    auto images = [](std::uint32_t count, const Bytes& each) {
        Bytes b = Bytes().put(count);
        for (std::uint32_t i = 0; i < count; ++i) b.append(each);
        return b;
    };
    // Image headers whose texels are not there: the sizes must be refused before anything else.
    auto claimed = [](std::uint32_t width, std::uint32_t height) {
        // One nameless image with the given sizes, wrap modes 0, and four bytes of texels whatever
        // the sizes say: 64 x 64 claims 16384 bytes. For 0xffffffff squared, a 32-bit product
        // would wrap to 1 texel, which these four bytes would satisfy.
        return Bytes().put<std::uint32_t>(1).put<std::uint32_t>(0).put(width).put(height).put<std::uint32_t>(0).put<std::uint32_t>(0).put<std::uint32_t>(0);
    };
    // Single bytes are changed in little-endian fields. Byte 12 of the coordinates is v of the
    // second vertex. Material image byte 8 turns entry 0 into 1, past the only image, and 0xfe at
    // byte 4 turns -1 into -2. Warning length 11 reaches one byte too far, while 9 leaves one
    // over.
    const Case cases[] = {
        {"NaN texture coordinate", with([&](TexturedParts& p) { std::memcpy(&p.texCoords.data[12], &nan, 4); })},
        {"infinite texture coordinate", with([&](TexturedParts& p) { std::memcpy(&p.texCoords.data[0], &inf, 4); })},
        {"coordinates for two vertices", with([&](TexturedParts& p) { p.texCoords.data.resize(16); })},
        {"coordinates cut inside a pair", with([&](TexturedParts& p) { p.texCoords.data.resize(20); })},
        {"image count beyond the bytes", with([&](TexturedParts& p) { std::memset(p.images.data.data(), 0xff, 4); })},
        {"zero width", with([&](TexturedParts& p) { p.images = images(1, image("a", 0, 1).put<std::uint32_t>(0)); })},
        {"side beyond the limit", with([&](TexturedParts& p) { p.images = claimed(maxTextureSide + 1, 1); })},
        {"texels beyond the limit", with([&](TexturedParts& p) { p.images = claimed(maxTextureSide, maxTextureSide); })},
        {"huge dimensions", with([&](TexturedParts& p) { p.images = claimed(0xffffffffu, 0xffffffffu); })},
        {"texels the section does not hold", with([&](TexturedParts& p) { p.images = claimed(64, 64); })},
        {"wrap mode out of range", with([&](TexturedParts& p) { p.images = images(1, image("a", 2, 1, 3, 0)); })},
        {"bytes after the images", with([&](TexturedParts& p) { p.images.put<std::uint8_t>(0); })},
        {"image name longer than the section", with([&](TexturedParts& p) { p.images.data[4] = 200; })},
        {"material image past the list", with([&](TexturedParts& p) { p.materialImages.data[8] = 1; })},
        {"material image below -1", with([&](TexturedParts& p) { p.materialImages.data[4] = 0xfe; })},
        {"material image list for three materials", with([&](TexturedParts& p) { p.materialImages.put<std::int32_t>(-1).data[0] = 3; })},
        {"image without coordinates", [] {
             // Put together by hand because changing a payload cannot drop a section: here TXCO is
             // left out while the images stay.
             TexturedParts p;
             return header().section("MTRL", p.materials).section("FACE", p.faces).section("FRMS", p.frames)
                 .section("IMGS", p.images).section("MTEX", p.materialImages).section("DONE", Bytes()).data;
         }()},
        {"two image lists", [] {
             // A repeated section also needs its own assembly. Both lists are valid by themselves,
             // so only the repetition can be the reason to refuse.
             TexturedParts p;
             return header().section("MTRL", p.materials).section("FACE", p.faces).section("FRMS", p.frames)
                 .section("TXCO", p.texCoords).section("IMGS", p.images).section("IMGS", p.images)
                 .section("MTEX", p.materialImages).section("DONE", Bytes()).data;
         }()},
        {"warning count beyond the limit", with([&](TexturedParts& p) { p.warnings.data[0] = 0xff; })},
        {"empty warning", with([&](TexturedParts& p) { p.warnings = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(0); })},
        {"warning longer than the section", with([&](TexturedParts& p) { p.warnings.data[4] = 11; })},
        {"bytes after the warnings", with([&](TexturedParts& p) { p.warnings.data[4] = 9; })},
    };
    for (const Case& c : cases) {
        const StreamContent content = read(c.bytes);
        EXPECT_EQ(content.kind, StreamContent::Invalid) << c.what;
        EXPECT_FALSE(content.text.empty()) << c.what;
    }
    // More texels in all than a model may have, though each image keeps the limits.
    const std::uint32_t side = 4096;
    // If the limit is ever raised to hold five such images, the build stops here.
    static_assert(std::size_t(4096) * 4096 * 5 > maxSceneTextureTexels, "five images of this size are too many");
    TexturedParts p;
    p.images = Bytes().put<std::uint32_t>(5);
    for (int i = 0; i < 5; ++i) {
        p.images.put<std::uint32_t>(0).put(side).put(side).put<std::uint32_t>(0).put<std::uint32_t>(0);
        // The texels are really present, as zeros: 64 MiB per image, 320 MiB in all. Otherwise the
        // stream would be refused for missing bytes instead.
        p.images.data.resize(p.images.data.size() + std::size_t(side) * side * 4);
    }
    // Compares the text, since the kind alone would not tell this limit from another refusal.
    EXPECT_EQ(read(p.stream()).text, "more texels than a model may have");
}

TEST(ModelStream, EveryCutShortStreamIsRefused) {
    const std::vector<unsigned char> whole = TexturedParts().stream();
    // Covers each length from 0 to one byte short, including cuts between sections, where what is
    // left is well formed and lacks only the later sections.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(read(cut).kind, StreamContent::Invalid) << n;
    }
}

TEST(ModelStream, InconsistentStreamsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // As in the texture cases: one change to otherwise good parts, with the section sizes written
    // afterwards.
    auto with = [](auto change) {
        Parts p;
        change(p);
        return p.stream();
    };
    // Offsets follow the layout in Parts. Two 0xff bytes make the face count 65535 where 20 bytes
    // hold one face. Three key frames would need 108 bytes of floats and two vertices only 48,
    // against the 72 present. The NaN is float 7, y of vertex 2 in key frame 0; the infinity is
    // the third float of "Default". A section size of ~0 would wrap if it were added to a
    // position.
    const Case cases[] = {
        {"vertex index past the key frames", with([](Parts& p) { p.faces = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(0).put<std::uint32_t>(0).put<std::uint32_t>(1).put<std::uint32_t>(3); })},
        {"material index past the list", with([](Parts& p) { p.faces = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(2).put<std::uint32_t>(0).put<std::uint32_t>(1).put<std::uint32_t>(2); })},
        {"face count larger than the section", with([](Parts& p) { std::memset(p.faces.data.data(), 0xff, 2); })},
        {"no faces", with([](Parts& p) { p.faces = Bytes().put<std::uint32_t>(0); })},
        {"NaN vertex", with([&](Parts& p) { std::memcpy(&p.frames.data[8 + 4 * 7], &nan, 4); })},
        {"infinite material value", with([&](Parts& p) { std::memcpy(&p.materials.data[4 + 4 + 7 + 8], &inf, 4); })},
        {"frame count that the bytes do not hold", with([](Parts& p) { p.frames.data[0] = 3; })},
        {"vertex count that the bytes do not hold", with([](Parts& p) { p.frames.data[4] = 2; })},
        {"huge frame and vertex counts", with([](Parts& p) { std::memset(p.frames.data.data(), 0xff, 8); })},
        {"material count of four billion", with([](Parts& p) { std::memset(p.materials.data.data(), 0xff, 4); })},
        {"material name longer than the section", with([](Parts& p) { p.materials.data[4] = 200; })},
        {"no materials", with([](Parts& p) { p.materials = Bytes().put<std::uint32_t>(0); })},
        {"no key frames", with([](Parts& p) { p.frames = Bytes().put<std::uint32_t>(0).put<std::uint32_t>(3); })},
        {"no DONE", header().section("MTRL", Parts().materials).section("FACE", Parts().faces).section("FRMS", Parts().frames).data},
        {"bytes after DONE", [] { auto b = Parts().stream(); b.push_back(0); return b; }()},
        {"two material lists", header().section("MTRL", Parts().materials).section("MTRL", Parts().materials).section("FACE", Parts().faces).section("FRMS", Parts().frames).section("DONE", Bytes()).data},
        {"missing face list", header().section("MTRL", Parts().materials).section("FRMS", Parts().frames).section("DONE", Bytes()).data},
        {"section longer than the stream", header().raw("MTRL").put<std::uint64_t>(~0ull).data},
        {"another version", [] { auto b = Parts().stream(); b[4] = 2; return b; }()},
        {"no header", std::vector<unsigned char>{'G', 'A', 'R', 'B', 'A', 'G', 'E', '!'}},
    };
    for (const Case& c : cases) {
        const StreamContent content = read(c.bytes);
        EXPECT_EQ(content.kind, StreamContent::Invalid) << c.what;
        EXPECT_FALSE(content.text.empty()) << c.what;
    }
}

TEST(ModelStream, UnknownSectionsAreSkippedAndRefusalsAreOneLine) {
    Parts p;
    // An unknown tag between known ones is passed over by its size, so the sections after it must
    // still be found.
    const auto withImage = header().section("MTRL", p.materials).section("IMGE", Bytes().raw("pixels")).section("FACE", p.faces)
                               .section("FRMS", p.frames).section("DONE", Bytes()).data;
    EXPECT_EQ(read(withImage).kind, StreamContent::Model);

    const StreamContent refusal = read(header().section("FAIL", Bytes().raw("Cannot read model a.glb:\nbad\r.")).section("DONE", Bytes()).data);
    EXPECT_EQ(refusal.kind, StreamContent::Refusal);
    // The line feed and the carriage return each become one space, which keeps the message on a
    // single line.
    EXPECT_EQ(refusal.text, "Cannot read model a.glb: bad .");
    std::vector<unsigned char> written;
    writeRefusalStream("Model x.glb has no triangles.", [&](const void* b, std::size_t n) {
        written.insert(written.end(), static_cast<const unsigned char*>(b), static_cast<const unsigned char*>(b) + n);
        return true;
    });
    EXPECT_EQ(read(written).text, "Model x.glb has no triangles.");
}

// The fuzz target's corpus: every seed, every seed cut short and seeds with bytes overwritten.
TEST(ModelStream, FuzzCorpusSeedsTruncationsAndOverwrittenBytes) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VELKOR_SOURCE_DIR) + "/fuzz/loaders/corpus/model_stream"))
        files.push_back(entry.path());
    // Without a minimum, an empty directory would let the loops below pass without checking
    // anything.
    ASSERT_GE(files.size(), 3u);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), {});
        std::string why;
        // True is expected for damaged input too, so it does not say that the bytes form a model;
        // `why` explains a false.
        EXPECT_TRUE(readModelStreamInput(seed.data(), seed.size(), &why)) << file << ": " << why;
        for (std::size_t cut = 0; cut < seed.size(); ++cut)
            EXPECT_TRUE(readModelStreamInput(seed.data(), cut, &why)) << file << " cut to " << cut << ": " << why;
        // None of the steps shares a factor with 4, so the overwritten bytes move through all
        // positions of a four-byte field: step 5 hits 8, 13, 18, 23, which are 0, 1, 2 and 3
        // modulo 4.
        for (std::size_t step : {5u, 7u, 13u}) {
            // A fresh copy for each step, so the overwrites do not add up.
            std::vector<uint8_t> wild = seed;
            // Starts after the eight header bytes; with magic or version overwritten, reading
            // could end there and never reach the sections.
            for (std::size_t i = 8; i < wild.size(); i += step) wild[i] = 0xff;
            EXPECT_TRUE(readModelStreamInput(wild.data(), wild.size(), &why)) << file << " overwritten: " << why;
        }
    }
}
