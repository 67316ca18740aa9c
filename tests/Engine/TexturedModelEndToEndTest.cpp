// A textured skinned model through the program itself, and the OBJ scene velkor-convert makes
// of it, in both render modes. Every part of the walking figure reads one texel of the image;
// where a pixel shows a part, its colour must be the texel's linear colour (decoded here, from
// the bytes this test wrote) times the shading of the same figure in plain white, and where it
// shows the ground, the white figure's pixel itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ProgramRun.h"
#include "Models/PngImage.h"
#include "Models/TestModels.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160, kHeight = 96;
constexpr int kParts = 6;      // body, head, arms, legs (the figure's vertex order)
constexpr int kSegments = 2;   // boxes per part
constexpr int kTexels = 8;     // the image is 8 x 1: part i reads texel i at its centre

// sRGB codes of the eight texels; r in the lowest byte.
constexpr std::uint32_t kTexelCodes[kTexels] = {0xff2828c8, 0xff28c828, 0xffc82828, 0xff3cc8dc,
                                                0xffdcc83c, 0xffdc3cc8, 0xff808080, 0xff808080};

double srgbToLinear(unsigned code) {
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The walking figure with its parts as the flat render sees them, or painted with the image.
enum class Look { white, partColours, textured };

gltf::Document figure(Look look) {
    gltf::Document d = test_models::walkingFigure(kSegments);
    gltf::Primitive& p = d.meshes[0].primitives[0];
    const std::size_t perPart = p.positions.size() / kParts;
    d.materials[0].baseColor = {0.9f, 0.8f, 0.7f, 1.f};
    if (look == Look::textured) {
        std::vector<gltf::Vec2> uv(p.positions.size());
        for (std::size_t v = 0; v < uv.size(); ++v) uv[v] = {(float(v / perPart) + 0.5f) / kTexels, 0.5f};
        p.texCoords = {uv};
        const std::vector<std::uint32_t> texels(kTexelCodes, kTexelCodes + kTexels);
        d.images.push_back({test_models::encodePng(kTexels, 1, texels), "", "image/png"});
        d.textures.push_back({0, -1});
        d.materials[0].baseColorTexture = 0;
    }
    if (look == Look::partColours) {
        // One primitive and one material per part: red (part + 1) / 8 of green 0.5.
        gltf::Primitive all = p;
        d.meshes[0].primitives.clear();
        d.materials.clear();
        for (int part = 0; part < kParts; ++part) {
            gltf::Primitive q;
            const unsigned first = unsigned(part * perPart), end = unsigned((part + 1) * perPart);
            q.positions.assign(all.positions.begin() + first, all.positions.begin() + end);
            q.joints.assign(all.joints.begin() + first, all.joints.begin() + end);
            q.weights.assign(all.weights.begin() + first, all.weights.begin() + end);
            for (std::size_t i = 0; i + 2 < all.indices.size(); i += 3)
                if (all.indices[i] >= first && all.indices[i] < end)
                    for (int c = 0; c < 3; ++c) q.indices.push_back(all.indices[i + c] - first);
            q.material = part;
            d.meshes[0].primitives.push_back(q);
            gltf::Material m;
            m.name = "part" + std::to_string(part);
            m.baseColor = {(part + 1) / 8.f, 0.5f, 0.25f, 1.f};
            d.materials.push_back(m);
        }
    }
    return d;
}

class TexturedModel : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkor-textured-e2e-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The image of one frame, linear RGB, rows bottom first; `scene` a model or a configuration.
    std::vector<float> render(const std::string& scene, int mode, const fs::path& folder) {
        const std::string out = (dir / ("out" + std::to_string(runs++) + ".pfm")).string();
        const ProgramRun run = runWithPipes(VELKOR_EXECUTABLE,
                                            {"--headless", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                             "--mode", std::to_string(mode), "--frames", "1", "--output-pfm", out, scene},
                                            folder.string(), {{"VELKOR_THREADS", std::string("2")}}, 300.0);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        std::ifstream in(out, std::ios::binary);
        std::string magic, scale;
        int width = 0, height = 0;
        in >> magic >> width >> height >> scale;
        in.get();
        std::vector<float> pixels(std::size_t(kWidth) * kHeight * 3);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * sizeof(float)));
        EXPECT_TRUE(in.good()) << out;
        return pixels;
    }

    fs::path dir;
    int runs = 0;
};

// The part a pixel of the part-coloured render shows (-1 where none, or where the colour
// ratio is unclear: edges, the ground, the background).
std::vector<int> partsOf(const std::vector<float>& coded, const std::vector<float>& white) {
    std::vector<int> parts(std::size_t(kWidth) * kHeight, -1);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const float r = coded[3 * p], g = coded[3 * p + 1], b = coded[3 * p + 2];
        if (!(g > 1e-3f) || std::fabs(b / g - 0.5f) > 1e-3f) continue;  // green : blue is 2 : 1 on the figure only
        const float code = r / g * 4.f - 1.f;                              // (part + 1) / 8 over 0.5
        const int part = int(std::lround(code));
        if (std::fabs(code - part) < 1e-3f && part >= 0 && part < kParts && white[3 * p + 1] > 1e-3f) parts[p] = part;
    }
    // Only pixels whose eight neighbours show the same part: no filtering at a silhouette.
    std::vector<int> inner(parts.size(), -1);
    for (int y = 1; y + 1 < kHeight; ++y)
        for (int x = 1; x + 1 < kWidth; ++x) {
            const int part = parts[std::size_t(y) * kWidth + x];
            bool same = part >= 0;
            for (int dy = -1; dy <= 1 && same; ++dy)
                for (int dx = -1; dx <= 1 && same; ++dx) same = parts[std::size_t(y + dy) * kWidth + x + dx] == part;
            if (same) inner[std::size_t(y) * kWidth + x] = part;
        }
    return inner;
}

// Checks `textured` against the texel x white rule at every inner part pixel, and equal to
// `white` where neither image shows the figure (the ground and the background): bit for bit,
// or to `offFigureTolerance` for a scene whose ground and light went through a text file.
void expectTexelTimesShading(const std::vector<float>& textured, const std::vector<float>& white,
                             const std::vector<int>& parts, const std::vector<int>& partsAnywhere,
                             float offFigureTolerance = 0.f) {
    int checked[kParts] = {}, failures = 0;
    for (std::size_t p = 0; p < parts.size() && failures < 10; ++p) {
        if (parts[p] >= 0) {
            const std::uint32_t code = kTexelCodes[parts[p]];
            for (int c = 0; c < 3; ++c) {
                const double want = white[3 * p + c] * srgbToLinear((code >> (8 * c)) & 0xffu);
                if (std::fabs(textured[3 * p + c] - want) > 1e-4 * std::fmax(1.0, std::fabs(want))) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << p % kWidth << ", " << p / kWidth << " (part " << parts[p]
                                  << ") channel " << c << ": " << textured[3 * p + c] << ", want " << want;
                }
            }
            ++checked[parts[p]];
        } else if (partsAnywhere[p] == -2) {
            for (int c = 0; c < 3 && failures < 10; ++c)
                if (!(std::fabs(textured[3 * p + c] - white[3 * p + c]) <= offFigureTolerance * white[3 * p + c])) {
                    ++failures;
                    ADD_FAILURE() << "off the figure, pixel " << p << " channel " << c << ": " << textured[3 * p + c]
                                  << ", the white figure's " << white[3 * p + c];
                }
        }
    }
    // Every part but the one hidden behind the body is seen in dozens of pixels.
    int seen = 0;
    for (int part = 0; part < kParts; ++part) seen += checked[part] >= 20;
    EXPECT_GE(seen, 4);
}

// -2 where the white figure's pixel equals the part render's ground-and-background pixel,
// i.e. nothing of the figure shows there (and no shadow of it differs between the renders).
std::vector<int> offFigure(const std::vector<float>& white, const std::vector<float>& coded) {
    std::vector<int> mark(std::size_t(kWidth) * kHeight, 0);
    for (std::size_t p = 0; p < mark.size(); ++p)
        if (white[3 * p] == coded[3 * p] && white[3 * p + 1] == coded[3 * p + 1] && white[3 * p + 2] == coded[3 * p + 2])
            mark[p] = -2;
    return mark;
}

TEST_F(TexturedModel, FramesShowTheTexelTimesTheShadingInBothModes) {
    gltf::write(figure(Look::white), (dir / "white.glb").string());
    gltf::write(figure(Look::partColours), (dir / "parts.glb").string());
    gltf::write(figure(Look::textured), (dir / "textured.glb").string());
    for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::vector<float> white = render("white.glb", mode, dir);
        const std::vector<float> coded = render("parts.glb", mode, dir);
        const std::vector<float> textured = render("textured.glb", mode, dir);
        expectTexelTimesShading(textured, white, partsOf(coded, white), offFigure(white, coded));
    }
}

TEST_F(TexturedModel, ConvertedSceneWithTexturesLooksLikeTheModel) {
    gltf::write(figure(Look::white), (dir / "white.glb").string());
    gltf::write(figure(Look::partColours), (dir / "parts.glb").string());
    gltf::write(figure(Look::textured), (dir / "textured.glb").string());
    const ProgramRun convert = runWithPipes(VELKOR_CONVERT, {"textured.glb", "scene"}, dir.string(), {}, 300.0);
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    std::ifstream config(dir / "scene" / "animation.cfg");
    const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("textures = on"), std::string::npos) << text;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::vector<float> white = render("white.glb", mode, dir);
        const std::vector<float> coded = render("parts.glb", mode, dir);
        const std::vector<float> converted = render("animation.cfg", mode, dir / "scene");
        expectTexelTimesShading(converted, white, partsOf(coded, white), offFigure(white, coded), 1e-4f);
    }
}

}  // namespace
