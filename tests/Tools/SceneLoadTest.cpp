// Generated scenes and the bundled scene read back through the real scene loading.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "Loaders/SceneLoader.h"
#include "SceneGenerator.h"

namespace fs = std::filesystem;

namespace {

// Everything loadScene fills in, together with its result. The flag stays false until loadFrom has
// run, so tests check it before they read the rest.
struct LoadedScene {
    KeyFrameAnimation animation;
    CameraPath cameraPath;
    Camera camera;
    LightSource light{};
    bool ok = false;
};

// The configuration's paths are relative to the working folder: load from its folder.
void loadFrom(const fs::path& folder, const std::string& config, LoadedScene& scene) {
    // The working folder is shared by the whole process, so it is restored as soon as the load is
    // done.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    scene.ok = loadScene(config, scene.animation, scene.cameraPath, scene.camera, scene.light);
    fs::current_path(previous);
}

vec3f position(const KeyFrame& frame, int index) {
    const float4& v = frame.vertices[index];
    return vec3f(v.x, v.y, v.z);
}

// The cross product of two edges, not normalised: its direction follows the order of the corners
// and its length is twice the triangle's area. Corners (0,0,0), (0,0,1), (1,0,0) give (0,1,0),
// which points up. The callers use only the sign of a dot product, so the length does not matter,
// but a triangle without area gives zero and counts as wrongly facing.
vec3f geometricNormal(const KeyFrame& frame, const Face& f) {
    const vec3f p0 = position(frame, f.corners[0].vertex);
    return cross(position(frame, f.corners[1].vertex) - p0, position(frame, f.corners[2].vertex) - p0);
}

// Finds a material by name and returns the index that faces store, or -1 if the key frame has no
// such material.
int materialIndex(const KeyFrame& frame, const std::string& name) {
    for (unsigned m = 0; m < frame.materialCount; ++m)
        if (frame.materials[m].name == name) return int(m);
    return -1;
}

}  // namespace

// Counts, one shared face list, and vertices that follow the generator's rounding.
TEST(GeneratedScene, LoadsWithTheCountsAskedForAndOneFaceList) {
    struct Case { unsigned triangles, frames; };
    // One frame skips the comparison between key frames, 11 frames need two-digit file names, and
    // 4099 is a count that does not divide evenly.
    for (const Case c : {Case{1000, 1}, Case{4099, 11}, Case{60000, 3}}) {
        SCOPED_TRACE(std::to_string(c.triangles) + " triangles, " + std::to_string(c.frames) + " frames");
        const fs::path dir = fs::temp_directory_path() /
                             ("velkor_sceneload_" + std::to_string(::getpid()) + "_" + std::to_string(c.triangles));
        // Leftovers of an earlier run could otherwise be loaded in place of files that were not
        // written.
        fs::remove_all(dir);
        scenegen::SceneOptions options;
        options.triangles = c.triangles;
        options.frames = c.frames;
        options.outputDir = dir.string();
        scenegen::SceneSummary summary;
        // writeScene returns an error text, and an empty one means success.
        ASSERT_EQ(scenegen::writeScene(options, summary), "");

        LoadedScene scene;
        loadFrom(dir, "animation.cfg", scene);
        ASSERT_TRUE(scene.ok);
        ASSERT_EQ(scene.animation.frameCount, c.frames);
        EXPECT_FLOAT_EQ(scene.animation.step, 0.25f);
        const KeyFrame& first = scene.animation.frames[0];
        // The light file adds its quad (two triangles, four vertices) to every key frame.
        EXPECT_EQ(first.faceCount, c.triangles + 2);
        EXPECT_EQ(first.vertexCount, summary.vertices + 4);
        // The light's quad comes after the scene's own faces, so the last face carries its
        // material.
        EXPECT_EQ(first.materials[first.faces[first.faceCount - 1].material].name, "lightsource");
        EXPECT_FLOAT_EQ(scene.light.normal.y, -1.f);
        EXPECT_EQ(scene.camera.resX, 800);

        for (unsigned k = 1; k < c.frames; ++k) {
            const KeyFrame& frame = scene.animation.frames[k];
            // Both counts are checked first, because the loop below uses one index for the face
            // lists of both key frames.
            ASSERT_EQ(frame.faceCount, first.faceCount) << k;
            ASSERT_EQ(frame.vertexCount, first.vertexCount) << k;
            // Mismatches are counted and reported once per key frame, so one shifted list does not
            // print thousands of failures.
            unsigned mismatches = 0;
            for (unsigned f = 0; f < frame.faceCount; ++f) {
                const Face &a = first.faces[f], &b = frame.faces[f];
                bool same = a.material == b.material;
                // Corners are compared position by position. The same triangle starting at another
                // corner counts as different, since a shared face list needs identical indices.
                for (int i = 0; i < 3; ++i) same = same && a.corners[i].vertex == b.corners[i].vertex;
                mismatches += same ? 0 : 1;
            }
            EXPECT_EQ(mismatches, 0u) << "key frame " << k;
        }
        fs::remove_all(dir);
    }
}

// Shading is one-sided: every surface must face the light's side of the room, and the key
// frames must keep the objects inside the room.
TEST(GeneratedScene, SurfacesFaceIntoTheRoomAndObjectsStayInside) {
    const fs::path dir = fs::temp_directory_path() / ("velkor_scenefacing_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    scenegen::SceneOptions options;
    options.triangles = 3000;
    options.frames = 8;
    options.outputDir = dir.string();
    scenegen::SceneSummary summary;
    ASSERT_EQ(scenegen::writeScene(options, summary), "");
    LoadedScene scene;
    loadFrom(dir, "animation.cfg", scene);
    ASSERT_TRUE(scene.ok);

    struct Facing { const char* material; vec3f inward; };
    // Each direction points from the surface into the room: up from the floor and the rug, down
    // from the ceiling, and along x away from the side walls.
    const Facing table[] = {{"floor", {0, 1, 0}},       {"ceiling", {0, -1, 0}}, {"wall_left", {1, 0, 0}},
                            {"wall_right", {-1, 0, 0}}, {"rug", {0, 1, 0}}};
    for (unsigned k = 0; k < scene.animation.frameCount; ++k) {
        const KeyFrame& frame = scene.animation.frames[k];
        for (const Facing& f : table) {
            // The index is looked up in each key frame, as every key frame has a material list of
            // its own.
            const int m = materialIndex(frame, f.material);
            ASSERT_GE(m, 0) << f.material;
            // The count guards against an empty success: with no face of the material, nothing
            // could be wrong either.
            unsigned count = 0, wrong = 0;
            for (unsigned i = 0; i < frame.faceCount; ++i)
                if (frame.faces[i].material == m) {
                    ++count;
                    // A ceiling face with normal (0,-2,0) gives a dot product of 2 with (0,-1,0)
                    // and is right. A face seen edge-on gives 0 and counts as wrong.
                    wrong += dot(geometricNormal(frame, frame.faces[i]), f.inward) > 0.f ? 0 : 1;
                }
            EXPECT_GT(count, 0u) << f.material;
            EXPECT_EQ(wrong, 0u) << f.material << " in key frame " << k;
        }
        // The ball's faces point away from its centre (the mean of its vertices).
        const int ball = materialIndex(frame, "ball");
        // The sum runs over face corners, so a vertex shared by several faces is counted several
        // times. That is enough here, as the test needs a point well inside the ball and not its
        // exact centre.
        vec3f centre(0.f);
        unsigned corners = 0;
        for (unsigned i = 0; i < frame.faceCount; ++i)
            if (frame.faces[i].material == ball)
                for (const FaceCorner& c : frame.faces[i].corners) centre += position(frame, c.vertex), ++corners;
        centre /= float(corners);
        // The line from the centre to a face's first corner serves as the outward direction, and
        // the normal must have a positive part along it.
        unsigned inward = 0;
        for (unsigned i = 0; i < frame.faceCount; ++i)
            if (frame.faces[i].material == ball)
                inward += dot(geometricNormal(frame, frame.faces[i]),
                              position(frame, frame.faces[i].corners[0].vertex) - centre) > 0.f ? 0 : 1;
        EXPECT_EQ(inward, 0u) << "ball faces pointing inwards in key frame " << k;

        // This covers all vertices of the key frame, including the four of the light's quad. The
        // room spans -4 to 4 in x, 0 to 4.5 in y and -4.5 to 4.5 in z, borders included. A NaN
        // coordinate fails too, because comparisons with it are false.
        for (unsigned v = 0; v < frame.vertexCount; ++v) {
            const vec3f p = position(frame, int(v));
            ASSERT_TRUE(p.x >= -4.f && p.x <= 4.f && p.y >= 0.f && p.y <= 4.5f && p.z >= -4.5f && p.z <= 4.5f)
                << "vertex " << v << " of key frame " << k << " at " << p.x << " " << p.y << " " << p.z;
        }
    }
    fs::remove_all(dir);
}

// The repository's animation.cfg, as velkor finds it when started from the repository root.
TEST(DefaultScene, LoadsFromTheRepositoryRoot) {
    LoadedScene scene;
    loadFrom(VELKOR_SOURCE_DIR, "animation.cfg", scene);
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.animation.frameCount, 16u);
    // The light's quad adds 2 faces to the 10000 of the scene's own files.
    for (unsigned k = 0; k < scene.animation.frameCount; ++k) EXPECT_EQ(scene.animation.frames[k].faceCount, 10002u);
    EXPECT_FLOAT_EQ(scene.camera.position.z, 4.1f);
    EXPECT_FLOAT_EQ(scene.light.intensity.x, 30.f);
}

// Loads longer than the progress interval print "Loaded i of n key frames (r per second)";
// quick ones print nothing.
TEST(GeneratedScene, LongLoadsReportTheirProgress) {
    const fs::path dir = fs::temp_directory_path() / ("velkor_progress_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    scenegen::SceneOptions options;
    options.frames = 3;
    options.triangles = 1000;
    options.outputDir = dir.string();
    scenegen::SceneSummary summary;
    ASSERT_EQ(scenegen::writeScene(options, summary), "");
    // An absolute temporary folder makes this prefix independent of the working folder, so the key
    // frames are loaded directly, without loadFrom.
    const std::string prefix = (dir / "frame").string();

    // Loads the three key frames with the given interval and returns what was printed. The
    // interval is a static shared with every other load in this program, so the old value is put
    // back before returning.
    const auto load = [&](double interval) {
        const double saved = KeyFrameAnimation::progressInterval;
        KeyFrameAnimation::progressInterval = interval;
        KeyFrameAnimation animation;
        testing::internal::CaptureStdout();
        animation.loadKeyFrames(prefix, ".obj", 3);
        std::fflush(stdout);
        KeyFrameAnimation::progressInterval = saved;
        // A failed ASSERT returns without a value, which a lambda returning a string cannot do,
        // hence EXPECT.
        EXPECT_EQ(animation.frameCount, 3u);
        return testing::internal::GetCapturedStdout();
    };

    // With an interval of zero every key frame is followed by a progress line, so three are
    // expected.
    const std::string every = load(0.0);
    // Each search starts where the last match ended, so the lines must appear in the order 1, 2,
    // 3.
    size_t at = 0;
    for (unsigned i = 1; i <= 3; ++i) {
        const std::string line = "Loaded " + std::to_string(i) + " of 3 key frames (";
        const size_t found = every.find(line, at);
        ASSERT_NE(found, std::string::npos) << every;
        at = every.find(" per second)\n", found);
        ASSERT_NE(at, std::string::npos) << every;
        double rate = 0;
        // The number starts right after the opening bracket: in "Loaded 2 of 3 key frames (850.5
        // per second)" sscanf reads 850.5 and returns 1 for the one value converted.
        EXPECT_EQ(std::sscanf(every.c_str() + found + line.size(), "%lf", &rate), 1);
        EXPECT_GT(rate, 0.0);
    }
    // No load of three small files reaches this interval, so not even the last key frame may print
    // a line.
    EXPECT_EQ(load(1e9), "");
    fs::remove_all(dir);
}
