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
    Bytes& raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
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
    Bytes& section(const std::string& tag, const Bytes& payload) { return raw(tag).put<std::uint64_t>(payload.data.size()).append(payload); }
    std::vector<unsigned char> data;
};

Bytes header() { return Bytes().raw("VKMS").put<std::uint32_t>(1); }

Bytes material(const std::string& name, float value = 0.5f) {
    Bytes b;
    b.put<std::uint32_t>(static_cast<std::uint32_t>(name.size())).raw(name);
    for (int i = 0; i < 14; ++i) b.put(value);
    return b;
}

// Two materials, one triangle with material 1, two key frames of three vertices.
struct Parts {
    Bytes materials = Bytes().put<std::uint32_t>(2).append(material("Default")).append(material("red", 0.25f));
    Bytes faces = Bytes().put<std::uint32_t>(1).put<std::uint32_t>(1).put<std::uint32_t>(0).put<std::uint32_t>(1).put<std::uint32_t>(2);
    Bytes frames = [] {
        Bytes b;
        b.put<std::uint32_t>(2).put<std::uint32_t>(3);
        for (int i = 0; i < 18; ++i) b.put(static_cast<float>(i));
        return b;
    }();

    std::vector<unsigned char> stream() const {
        return header().section("MTRL", materials).section("FACE", faces).section("FRMS", frames).section("DONE", Bytes()).data;
    }
};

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
    ASSERT_TRUE(writeModelStream(model.materials, animation, {}, {}, {}, [&](const void* p, std::size_t n) {
        written.insert(written.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return true;
    }));
    EXPECT_EQ(written, Parts().stream());
}

TEST(ModelStream, EveryCutShortStreamIsRefused) {
    const std::vector<unsigned char> whole = Parts().stream();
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
    auto with = [](auto change) {
        Parts p;
        change(p);
        return p.stream();
    };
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
    const auto withImage = header().section("MTRL", p.materials).section("IMGE", Bytes().raw("pixels")).section("FACE", p.faces)
                               .section("FRMS", p.frames).section("DONE", Bytes()).data;
    EXPECT_EQ(read(withImage).kind, StreamContent::Model);

    const StreamContent refusal = read(header().section("FAIL", Bytes().raw("Cannot read model a.glb:\nbad\r.")).section("DONE", Bytes()).data);
    EXPECT_EQ(refusal.kind, StreamContent::Refusal);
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
    ASSERT_GE(files.size(), 3u);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), {});
        std::string why;
        EXPECT_TRUE(readModelStreamInput(seed.data(), seed.size(), &why)) << file << ": " << why;
        for (std::size_t cut = 0; cut < seed.size(); ++cut)
            EXPECT_TRUE(readModelStreamInput(seed.data(), cut, &why)) << file << " cut to " << cut << ": " << why;
        for (std::size_t step : {5u, 7u, 13u}) {
            std::vector<uint8_t> wild = seed;
            for (std::size_t i = 8; i < wild.size(); i += step) wild[i] = 0xff;
            EXPECT_TRUE(readModelStreamInput(wild.data(), wild.size(), &why)) << file << " overwritten: " << why;
        }
    }
}
