// The simple render as SimpleIntegrator::launch runs it (on the cpu backend the native tile
// loop, without fibers) against the generic `render` kernel, the reference: both buffers equal
// bit for bit, every pixel below the pixel count written once and nothing past it. Whole images
// of the bundled room, the horse and a random soup through both triangle storages, at image ids
// across the sub-pixel pattern and at sizes that are not multiples of the 32 x 2 tile.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Integrator/Background.h"
#include "Integrator/SimpleIntegrator.h"
#include "Loaders/CameraManager.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Trace/TraceScene.h"
#include "Utils/CUDAUtil.h"
#include "TexturedSurfaces.h"

namespace {

// Past the image: must stay as it is.
constexpr unsigned kGuard = 70;

struct SceneView {
    HostSoup soup;
    vec3f position, orientation, up;
    float fov;
};

SceneView objScene(const std::string& file, const std::string& cameraFile) {
    SceneView v{readObjTriangles(file), {}, {}, {}, 0.f};
    Camera camera;
    CameraManager::read(camera, cameraFile);
    v.position = camera.position;
    v.orientation = camera.orientation;
    v.up = camera.up;
    v.fov = camera.FOV;
    return v;
}

// A random soup in the unit cube seen from outside, with the cube filling part of the view.
SceneView soupScene() {
    return SceneView{randomSoup(21, 3000, vec3f(1.f, 1.f, 1.f)), vec3f(0.4f, 0.6f, -1.6f), vec3f(0.05f, -0.1f, 1.f),
                     vec3f(0.f, 1.f, 0.f), 60.f};
}

struct RenderCase {
    const char* scene;  // "room", "horse" or "soup"
    int storage;
    int width, height;
    int imageId;
};

const RenderCase kCases[] = {
    {"room", 0, 96, 64, 0},   {"room", 1, 83, 45, 5},   // sides not multiples of 8
    {"horse", 1, 120, 72, 0}, {"horse", 0, 77, 50, 11}, {"soup", 0, 64, 40, 15},
    {"soup", 1, 37, 29, 3},   {"soup", 0, 5, 131, 9},   // narrower than a tile
};

struct Images {
    std::vector<vec3f> frame, final;
};

// One render of `scene` into buffers prefilled with `previous` (the running mean so far) and
// a poison pattern (this image's buffer), kGuard pixels past the image included.
template <int N>
Images render(const BuiltScene<N>& scene, const MaterialContainer& materials, const RenderCase& c,
              const std::vector<vec3f>& previous, bool generic) {
    const unsigned n = unsigned(c.width * c.height);
    FrameBuffer frame, final;
    const int guardRows = int((kGuard + c.width - 1) / c.width);  // rows below the image hold the guard pixels
    frame.allocate(c.width, c.height + guardRows);
    final.allocate(c.width, c.height + guardRows);
    std::vector<vec3f> poison(n + kGuard);
    std::memset(poison.data(), 0xff, poison.size() * sizeof(vec3f));
    checkCudaCall(device::memcpy(frame.deviceData, poison.data(), poison.size() * 12, device::CopyKind::hostToDevice));
    checkCudaCall(device::memcpy(final.deviceData, previous.data(), previous.size() * 12, device::CopyKind::hostToDevice));
    frame.resY = final.resY = c.height;

    SimpleIntegrator integrator;
    integrator.prepare(n);
    if (generic)
        integrator.launchGeneric(scene.storage(), materials, frame, final, c.imageId, 0);
    else
        integrator.launch(scene.storage(), materials, frame, final, c.imageId, 0);
    integrator.finish();

    Images out{std::vector<vec3f>(n + kGuard), std::vector<vec3f>(n + kGuard)};
    checkCudaCall(device::memcpy(out.frame.data(), frame.deviceData, out.frame.size() * 12, device::CopyKind::deviceToHost));
    checkCudaCall(device::memcpy(out.final.data(), final.deviceData, out.final.size() * 12, device::CopyKind::deviceToHost));
    frame.release();
    final.release();
    return out;
}

// With `textured`, the material takes a random image through random corner coordinates,
// and the image must differ from the untextured one in most hit pixels.
template <int N> void compareRender(const SceneView& view, const RenderCase& c, bool textured = false) {
    BuiltScene<N> scene(view.soup);
    Material grey;
    grey.diffuse = vec3f(0.7f, 0.5f, 0.3f);
    MaterialContainer materials;
    materials.uploadMaterials(&grey, 1);
    if (textured) {
        grey.diffuseTexture = 0;
        const TextureWrap wrap = static_cast<TextureWrap>(c.imageId % 3);
        const unsigned triangles = static_cast<unsigned>(view.soup.faces.size());
        textured::upload(materials, {grey}, {textured::randomImage(13, 6, c.width, wrap, TextureWrap::repeat)},
                         textured::randomCoordinates(triangles, c.height), triangles);
    }
    const CameraRecord record = buildCameraRecord(view.position, view.orientation, view.up, view.fov, c.width, c.height);
    checkCudaCall(device::copyToSymbol(dcCamera, &record, sizeof(record)));
    uploadRegularPixelSampler(c.width, c.height);
    const vec3f background(0.15f, 0.2f, 0.3f);
    uploadBackgroundColor(background);

    const unsigned n = unsigned(c.width * c.height);
    std::mt19937 rng(unsigned(n + c.imageId));
    std::uniform_real_distribution<float> uni(0.f, 2.f);
    std::vector<vec3f> previous(n + kGuard);
    for (vec3f& p : previous) p = vec3f(uni(rng), uni(rng), uni(rng));

    const Images want = render(scene, materials, c, previous, true);
    const Images got = render(scene, materials, c, previous, false);
    unsigned failures = 0, hits = 0, misses = 0;
    for (unsigned k = 0; k < n + kGuard && failures < 10; ++k) {
        const bool inside = k < n;
        if (std::memcmp(&got.frame[k], &want.frame[k], 12) != 0 || std::memcmp(&got.final[k], &want.final[k], 12) != 0) {
            ++failures;
            ADD_FAILURE() << "pixel " << k % c.width << ", " << k / c.width << (inside ? "" : " (past the image)")
                          << ": native " << got.frame[k].x << " " << got.final[k].x << ", generic kernel "
                          << want.frame[k].x << " " << want.final[k].x;
        }
        if (!inside) {
            // The generic kernel leaves these alone; the comparison above holds the native path to it.
            EXPECT_EQ(std::memcmp(&want.final[k], &previous[k], 12), 0) << "guard pixel " << k - n;
            continue;
        }
        const vec3f f = want.frame[k];
        (f.x == background.x && f.y == background.y && f.z == background.z ? misses : hits) += 1;
    }
    // Both kinds of pixel took part (inside the room every ray hits).
    EXPECT_GT(hits, n / 20);
    if (std::string(c.scene) != "room") EXPECT_GT(misses, 0u);
    if (textured) {
        MaterialContainer plain;
        plain.uploadMaterials(&grey, 1);
        const Images untextured = render(scene, plain, c, previous, true);
        unsigned changed = 0;
        for (unsigned k = 0; k < n; ++k) changed += std::memcmp(&untextured.frame[k], &want.frame[k], 12) != 0;
        EXPECT_GT(changed, hits / 2) << "the image left most hits alone";
    }
}

TEST(NativeSimpleRender, ImagesEqualTheGenericKernel) {
    const SceneView room = objScene(std::string(VELKOR_SOURCE_DIR) + "/scenes/default/frame00.obj",
                                    std::string(VELKOR_SOURCE_DIR) + "/scenes/default/camera.txt");
    ASSERT_FALSE(room.soup.faces.empty());
    const SceneView horse = objScene(sharedScenePath("horse-gallop/horse00.obj"), sharedScenePath("horse-gallop/camera.txt"));
    const SceneView soup = soupScene();
    for (const RenderCase& c : kCases) {
        const std::string name = c.scene;
        const SceneView& view = name == "room" ? room : name == "horse" ? horse : soup;
        SCOPED_TRACE(testing::Message() << c.scene << " through FaceSoup<" << c.storage << "> at " << c.width << "x"
                                        << c.height << ", image " << c.imageId);
        if (view.soup.faces.empty()) {
            std::printf("skipped: %s not available\n", c.scene);
            continue;
        }
        if (c.storage == 0)
            compareRender<0>(view, c);
        else
            compareRender<1>(view, c);
    }
}

TEST(NativeSimpleRender, TexturedImagesEqualTheGenericKernel) {
    const SceneView room = objScene(std::string(VELKOR_SOURCE_DIR) + "/scenes/default/frame00.obj",
                                    std::string(VELKOR_SOURCE_DIR) + "/scenes/default/camera.txt");
    ASSERT_FALSE(room.soup.faces.empty());
    const SceneView soup = soupScene();
    // Image ids 0, 1 and 2 give the repeat, clamp and mirrored wrap across the image's width.
    const RenderCase cases[] = {{"room", 0, 96, 64, 0}, {"room", 1, 83, 45, 1}, {"soup", 1, 64, 40, 2},
                                {"soup", 0, 37, 29, 3}};
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scene << " textured through FaceSoup<" << c.storage << "> at " << c.width
                                        << "x" << c.height << ", image " << c.imageId);
        const SceneView& view = std::string(c.scene) == "room" ? room : soup;
        if (c.storage == 0)
            compareRender<0>(view, c, true);
        else
            compareRender<1>(view, c, true);
    }
}

}  // namespace
