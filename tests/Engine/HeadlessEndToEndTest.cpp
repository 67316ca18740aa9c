// The whole pipeline through `velkor --headless`, against an independent host renderer
// written from the formulas: camera record, sub-pixel sample, brute-force closest triangle,
// simple shading, stratified light samples and the two direct-illumination passes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Application/ImageWriter.h"
#include "Integrator/CombinedRandom.h"
#include "Integrator/ReferenceShading.h"

namespace {

namespace fs = std::filesystem;
// Writes small scenes to scratch folders, runs the velkor executable on them through a shell, and
// checks its exit code, its printed text or the image files it leaves. One TestScene feeds both
// sides: its write method makes the input files, and renderSimple or renderDirect compute the
// expected picture from the same numbers. closestHit finds what each pixel sees, and compareImages
// sets the result against the file that readPfm loads. Pixels where rounding may pick either of
// two answers are marked as ambiguous; they may differ, but their number is limited.
constexpr float kNoHit = 3.4028235e38f;
// Must equal the colour the program gives to rays that hit nothing. The host renderers assign it
// unchanged, so the tests can find background pixels by exact comparison.
const vec3f kBackground(0.15f, 0.2f, 0.3f);

// ---- scene files -------------------------------------------------------------------

struct SceneMaterial {
    // Links the newmtl entry in scene.mtl to the usemtl lines in the OBJ files, so names within a
    // scene must differ.
    std::string name;
    vec3f Kd, Ks;
    float Ns;
};

// The face list is shared by all key frames, so every key frame needs the same number of vertices
// in the same order. blend relies on this when it pairs vertices by index.
struct TestScene {
    std::vector<std::vector<vec3f>> keyFrames;  // vertex positions per key frame
    std::vector<std::array<int, 4>> faces;      // three vertex indices and a material
    std::vector<SceneMaterial> materials;
    vec3f cameraPosition, cameraOrientation, cameraUp;
    float fov = 50.f;
    // Controls whether write emits light.txt and its line in the configuration. renderDirect uses
    // the light without looking at this flag.
    bool hasLight = false;
    reference::Light light;
    float step = 0.8f;

    // Writes the files into `dir` and returns the configuration file.
    std::string write(const fs::path& dir) const {
        fs::create_directories(dir);
        {
            // The inner block closes the stream at its end. The default six digits are enough for
            // these short decimals: 0.8f is printed as 0.8 and reads back as the same float.
            std::ofstream mtl(dir / "scene.mtl");
            for (const SceneMaterial& m : materials)
                mtl << "newmtl " << m.name << "\nKd " << m.Kd.x << ' ' << m.Kd.y << ' ' << m.Kd.z << "\nKs " << m.Ks.x
                    << ' ' << m.Ks.y << ' ' << m.Ks.z << "\nNs " << m.Ns << "\n";
        }
        // The files are named frame0.obj, frame1.obj and so on, which has to agree with the
        // prefix, suffix and number in scene.cfg.
        for (size_t k = 0; k < keyFrames.size(); ++k) {
            std::ofstream obj(dir / ("frame" + std::to_string(k) + ".obj"));
            // Nine significant digits bring a 32-bit float back exactly, so the program and the
            // host renderer start from identical positions.
            obj.precision(9);
            obj << "mtllib scene.mtl\n";
            for (const vec3f& v : keyFrames[k]) obj << "v " << v.x << ' ' << v.y << ' ' << v.z << "\n";
            // The material is named before every face, so no face depends on the one before it.
            // OBJ indices start at 1, hence the added one: face {0, 2, 3} becomes "f 1 3 4".
            for (const auto& f : faces)
                obj << "usemtl " << materials[static_cast<size_t>(f[3])].name << "\nf " << f[0] + 1 << ' ' << f[1] + 1
                    << ' ' << f[2] + 1 << "\n";
        }
        {
            std::ofstream cam(dir / "camera.txt");
            cam.precision(9);
            cam << "position " << cameraPosition.x << ' ' << cameraPosition.y << ' ' << cameraPosition.z << "\n"
                << "orientation " << cameraOrientation.x << ' ' << cameraOrientation.y << ' ' << cameraOrientation.z
                << "\nup " << cameraUp.x << ' ' << cameraUp.y << ' ' << cameraUp.z << "\nFOV " << fov << "\n";
        }
        if (hasLight) {
            std::ofstream l(dir / "light.txt");
            l.precision(9);
            auto line = [&](const char* key, const vec3f& v) { l << key << ' ' << v.x << ' ' << v.y << ' ' << v.z << "\n"; };
            line("position", light.position);
            line("normal", light.normal);
            line("intensity", light.intensity);
            line("edge1", light.edge1);
            line("edge2", light.edge2);
        }
        const fs::path cfg = dir / "scene.cfg";
        // This stream closes when the function returns, so the file is complete before the caller
        // can start the program.
        std::ofstream c(cfg);
        c << "frame prefix = " << (dir / "frame").string() << "\nframe suffix = .obj\nframe number = "
          << keyFrames.size() << "\nframe step = " << step << "\ncamera = " << (dir / "camera.txt").string() << "\n";
        if (hasLight) c << "light source = " << (dir / "light.txt").string() << "\n";
        return cfg.string();
    }
};

// ---- running the program -----------------------------------------------------------

struct RunResult {
    // Stays at -1 if the command did not end with a normal exit, a value that no real exit code
    // can have.
    int exitCode = -1;
    std::string out, err;
};

// The process id keeps test programs running at the same time apart. Emptying the folder first
// ensures that an image or log found later does not come from an earlier use.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("velkor-e2e-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Arguments reach the shell unchanged, so callers must put their own quotes around paths. Both
// logs are overwritten by the next run in the same folder, which is why their text is read into
// the result straight away.
RunResult runVelkor(const std::string& arguments, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command = std::string("'") + VELKOR_EXECUTABLE + "' " + arguments + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    // system waits for the command to end, so both logs are complete when they are read below.
    const int status = std::system(command.c_str());
    RunResult run;
    // The value from system is a wait status, not the exit code itself: on Linux, exit code 2
    // arrives as 512 and has to be unpacked.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

struct Image {
    int width = 0, height = 0;
    std::vector<vec3f> pixels;  // row 0 at the top
    // Rows are stored one after another: in an image 96 wide, pixel (5, 2) is entry 2 * 96 + 5 =
    // 197. The coordinates are not checked.
    const vec3f& at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Loads a colour PFM file and turns it upside down, because the format stores the bottom row first
// while Image starts at the top.
Image readPfm(const fs::path& file) {
    Image image;
    std::ifstream in(file, std::ios::binary);
    std::string magic, scale;
    in >> magic >> image.width >> image.height >> scale;
    // Skips the single whitespace byte after the scale. Without this, every float would be read
    // one byte off.
    in.get();
    EXPECT_EQ(magic, "PF");
    // A negative scale marks little-endian floats, which the raw read below takes over without
    // swapping bytes. The comparison is on text, so "-1" would fail too.
    EXPECT_EQ(scale, "-1.0");
    // If the file could not be opened, both sizes are still 0 and this is empty. The stream check
    // below then reports the failure.
    std::vector<vec3f> rows(static_cast<size_t>(image.width * image.height));
    in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size() * sizeof(vec3f)));
    // Reading exactly the requested number of bytes leaves the stream good; a file that is too
    // short sets its error flags.
    EXPECT_TRUE(in.good());
    image.pixels.resize(rows.size());
    // With a height of 64, output row 0 comes from file row 63 and output row 63 from file row 0.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[static_cast<size_t>(y * image.width + x)] =
                rows[static_cast<size_t>((image.height - 1 - y) * image.width + x)];
    return image;
}

// ---- the independent host renderer ---------------------------------------------------

struct CameraRecord {
    // The ray through image position (px, py) has direction corner + stepX * px + stepY * py. So
    // corner is a direction from the camera, not a point in the scene, and the rays are not of
    // unit length.
    vec3f position, corner, stepX, stepY;
};

CameraRecord cameraRecord(const TestScene& s, int w, int h) {
    // Builds the image plane at distance 1 from the camera. Orientation and up must not be
    // parallel, or the cross product below is zero and cannot be normalized.
    const vec3f d = normalize(s.cameraOrientation);
    const vec3f r = normalize(cross(d, s.cameraUp));
    // This vector points against cameraUp, so rows run from the up side downwards. With d = (0, 0,
    // 1) and up = (0, -1, 0), r is (1, 0, 0) and u is (0, 1, 0).
    const vec3f u = normalize(cross(d, r));
    // The field of view is the vertical one, and the width follows from the aspect ratio. For 50
    // degrees t is about 0.466, so a 96x64 image has a plane about 0.933 high and 1.399 wide.
    const float t = std::tan(s.fov * 3.1415927f / 180.f * 0.5f);
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    const vec3f W = r * (2.f * t * aspect), H = u * (2.f * t);
    return {s.cameraPosition, d - W * 0.5f - H * 0.5f, W / static_cast<float>(w), H / static_cast<float>(h)};
}

struct Hit {
    // Measured in lengths of the ray direction, so the hit point is origin + direction * t. The
    // start value is the largest finite float, which lets the first accepted triangle win.
    double t = kNoHit;
    int face = -1;
    bool ambiguous = false;  // near a triangle edge or a tie: either answer is right
};

// Brute force over all triangles in double precision.
Hit closestHit(const std::vector<vec3f>& vertices, const std::vector<std::array<int, 4>>& faces, const vec3f& o,
               const vec3f& dir) {
    using namespace reference;
    Hit best;
    double runnerUp = kNoHit;
    for (size_t f = 0; f < faces.size(); ++f) {
        // Solves origin + t * dir = v0 + u * e1 + v * e2 with cross products (the Möller-Trumbore
        // method). The point lies in the triangle when u and v are not negative and their sum is
        // at most 1.
        const D3 v0 = d3(vertices[static_cast<size_t>(faces[f][0])]);
        const D3 e1 = sub(d3(vertices[static_cast<size_t>(faces[f][1])]), v0);
        const D3 e2 = sub(d3(vertices[static_cast<size_t>(faces[f][2])]), v0);
        const D3 d = d3(dir), s = sub(d3(o), v0);
        const D3 p = cross(d, e2);
        const double det = dot(e1, p);
        // A determinant near zero means that the ray runs along the triangle's plane or that the
        // triangle has no area. Dividing by it would give meaningless values.
        if (std::fabs(det) < 1e-12) continue;
        const double u = dot(s, p) / det;
        const D3 q = cross(s, e1);
        const double v = dot(d, q) / det;
        const double t = dot(e2, q) / det;
        const double margin = 1e-4;
        // Drops hits at or behind the origin and clear misses. A point up to 1e-4 outside an edge,
        // such as u = -0.00005, gets past this line so that it can be treated as a near miss
        // below.
        if (u < -margin || v < -margin || u + v > 1 + margin || t <= 0.00001) continue;
        const bool inside = u >= 0 && v >= 0 && u + v <= 1;
        const bool nearEdge = u < margin || v < margin || u + v > 1 - margin;
        if (!inside) {  // just outside: the device may still take it
            if (t < best.t) best.ambiguous = true;
            continue;
        }
        if (t < best.t) {
            // The old best becomes the second nearest. For distances 5, 3 and 4 in that order,
            // best ends at 3, while runnerUp goes from kNoHit to 5 and then to 4.
            runnerUp = best.t;
            best.t = t;
            best.face = static_cast<int>(f);
            best.ambiguous = nearEdge;
        } else {
            runnerUp = std::min(runnerUp, t);
        }
    }
    // Two surfaces at almost the same distance may be ordered either way by single-precision code.
    // The limit grows with distance: at t = 5, a gap below 0.0005 counts as a tie.
    if (best.face >= 0 && runnerUp < kNoHit && std::fabs(runnerUp - best.t) < 1e-4 * best.t) best.ambiguous = true;
    return best;
}

// The corner order decides which way the normal points. The work is done in double precision and
// only the result is narrowed to float.
vec3f geometricNormal(const std::vector<vec3f>& vertices, const std::array<int, 4>& f) {
    const vec3f a = vertices[static_cast<size_t>(f[0])], b = vertices[static_cast<size_t>(f[1])],
                c = vertices[static_cast<size_t>(f[2])];
    const reference::D3 n = reference::unit(reference::cross(reference::sub(reference::d3(b), reference::d3(a)),
                                                             reference::sub(reference::d3(c), reference::d3(a))));
    return vec3f(static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]));
}

// Image 0 of the simple mode for the given vertex positions.
Image renderSimple(const TestScene& s, const std::vector<vec3f>& vertices, int w, int h, std::vector<bool>* ambiguous) {
    const CameraRecord cam = cameraRecord(s, w, h);
    Image image{w, h, std::vector<vec3f>(static_cast<size_t>(w * h))};
    // Sized here, so callers can pass an empty vector.
    ambiguous->assign(static_cast<size_t>(w * h), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sample of image 0 lies an eighth of a pixel from the pixel's corner in both
            // directions, not at its centre: pixel (0, 0) is sampled at (0.125, 0.125).
            const vec3f d = cam.corner + cam.stepX * (static_cast<float>(x) + 0.125f) +
                            cam.stepY * (static_cast<float>(y) + 0.125f);
            const Hit hit = closestHit(vertices, s.faces, cam.position, d);
            vec3f color = kBackground;
            if (hit.face >= 0) {
                const auto& f = s.faces[static_cast<size_t>(hit.face)];
                const SceneMaterial& m = s.materials[static_cast<size_t>(f[3])];
                vec3f kd, ks;
                reference::finalize(m.Kd, m.Ks, m.Ns, &kd, &ks);
                // The absolute value shades both sides of a triangle alike. As d is not
                // normalized, brightness also grows with ray length, from about 1 at the image
                // centre to about 1.31 at the corners of a 96x64 image with a 50 degree view.
                color = kd * std::fabs(dot(d, geometricNormal(vertices, f)));
            }
            image.pixels[static_cast<size_t>(y * w + x)] = color;
            (*ambiguous)[static_cast<size_t>(y * w + x)] = hit.ambiguous;
        }
    return image;
}

// Light sample point of shadow ray r in the pass with seed S: the ray's stratum of the 2 x 2
// split of the light, jittered by the generator.
vec3f lightPoint(const reference::Light& light, unsigned r, unsigned S) {
    // The sequence depends only on the ray index and the seed, so the host can repeat the numbers
    // of any ray. The first draw belongs to edge1 and the second to edge2; swapping them would
    // move the sample point.
    CombinedRandom random;
    random.seed(r, S);
    const float u1 = random.next(), u2 = random.next();
    // The lowest bit of r picks the half along edge1 and the next bit the half along edge2. For r
    // = 6 the bits are 0 and 1, giving a = 0.5 * u1 and b = 0.5 + 0.5 * u2.
    const float a = 0.5f * static_cast<float>(r % 2) + 0.5f * u1;
    const float b = 0.5f * static_cast<float>((r / 2) % 2) + 0.5f * u2;
    return light.position + light.edge1 * a + light.edge2 * b;
}

// Image 0 of the direct-illumination mode when nothing blocks the light.
Image renderDirect(const TestScene& s, const std::vector<vec3f>& vertices, int w, int h,
                   std::vector<bool>* ambiguous) {
    const CameraRecord cam = cameraRecord(s, w, h);
    Image image{w, h, std::vector<vec3f>(static_cast<size_t>(w * h))};
    ambiguous->assign(static_cast<size_t>(w * h), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned pixel = static_cast<unsigned>(y * w + x);
            const vec3f d = cam.corner + cam.stepX * (static_cast<float>(x) + 0.125f) +
                            cam.stepY * (static_cast<float>(y) + 0.125f);
            const Hit hit = closestHit(vertices, s.faces, cam.position, d);
            (*ambiguous)[pixel] = hit.ambiguous;
            // A ray that hits nothing takes no light samples, and the background is not averaged.
            if (hit.face < 0) {
                image.pixels[pixel] = kBackground;
                continue;
            }
            const auto& f = s.faces[static_cast<size_t>(hit.face)];
            const SceneMaterial& m = s.materials[static_cast<size_t>(f[3])];
            vec3f kd, ks;
            reference::finalize(m.Kd, m.Ks, m.Ns, &kd, &ks);
            // Pulled back slightly along the ray, so that the point lies just on the camera's side
            // of the surface.
            const vec3f point = cam.position + d * (static_cast<float>(hit.t) - 0.00001f);
            vec3f sum[2];
            const unsigned seeds[2] = {1u, 9640811u};  // image 0
            for (int pass = 0; pass < 2; ++pass)
                for (unsigned sample = 0; sample < 4; ++sample) {
                    // Four consecutive indices starting at a multiple of 4 cover each quarter of
                    // the light once: pixel 10 uses rays 40 to 43. L runs from the surface to the
                    // light and is not normalized.
                    const vec3f L = lightPoint(s.light, 4 * pixel + sample, seeds[pass]) - point;
                    sum[pass] += reference::lightSample(L, d, vertices[static_cast<size_t>(f[0])],
                                                        vertices[static_cast<size_t>(f[1])],
                                                        vertices[static_cast<size_t>(f[2])], kd, ks, m.Ns, s.light);
                }
            // Mean over two passes of four samples each, so a factor of 1/8.
            image.pixels[pixel] = (sum[0] + sum[1]) * 0.125f;
        }
    return image;
}

// Pixels that differ beyond the tolerance, split into ambiguous ones (allowed) and others.
void compareImages(const Image& got, const Image& want, const std::vector<bool>& ambiguous, int maxAmbiguous,
                   float tolerance) {
    // A failed size check leaves this function at once, before the loop could index past the
    // smaller image. The calling test carries on.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int differing = 0, ambiguousCount = 0, reported = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
        ambiguousCount += ambiguous[i];
        bool same = true;
        // The tolerance is absolute for values up to 1 and relative above: with 1e-5, a value of
        // 0.5 may be off by 1e-5 and a value of 17 by 1.7e-4. A NaN fails the comparison and
        // counts as different.
        for (int c = 0; c < 3; ++c)
            same = same && std::fabs(got.pixels[i][c] - want.pixels[i][c]) <=
                               tolerance * std::max(1.f, std::fabs(want.pixels[i][c]));
        if (same) continue;
        if (ambiguous[i]) {
            ++differing;
            continue;
        }
        // Only the first five wrong pixels are printed, but the counter keeps rising, so the check
        // after the loop shows the full number.
        if (reported++ < 5)
            ADD_FAILURE() << "pixel (" << i % static_cast<size_t>(want.width) << ", "
                          << i / static_cast<size_t>(want.width) << "): got " << got.pixels[i].x << ' '
                          << got.pixels[i].y << ' ' << got.pixels[i].z << ", want " << want.pixels[i].x << ' '
                          << want.pixels[i].y << ' ' << want.pixels[i].z;
    }
    EXPECT_EQ(reported, 0);
    // Without this limit, a scene in which most pixels were ambiguous would pass while proving
    // nothing.
    EXPECT_LE(ambiguousCount, maxAmbiguous);
    EXPECT_LE(differing, maxAmbiguous);
}

// ---- scenes ----------------------------------------------------------------------------

// A back wall, a tilted triangle and a small one over an open background; the tilted one
// moves between key frames.
TestScene shapesScene(int keyFrames) {
    TestScene s;
    s.materials = {{"wall", vec3f(0.8f, 0.7f, 0.6f), vec3f(0, 0, 0), 1.f},
                   {"red", vec3f(0.9f, 0.1f, 0.1f), vec3f(0.2f, 0.2f, 0.2f), 10.f},
                   {"blue", vec3f(0.1f, 0.2f, 1.5f), vec3f(0, 0, 0), 1.f}};
    for (int k = 0; k < keyFrames; ++k) {
        // The tilted triangle moves 0.4 along x per key frame, so it is 0.8 further on in the
        // third.
        const float shift = 0.4f * static_cast<float>(k);
        s.keyFrames.push_back({{-2.f, -1.5f, 3.f}, {2.f, -1.5f, 3.f}, {2.f, 1.f, 3.5f}, {-2.f, 1.f, 3.5f},  // wall
                               {-1.2f + shift, -0.8f, 1.f}, {0.3f + shift, -0.6f, 2.f}, {-0.5f + shift, 0.9f, 1.5f},
                               {0.8f, 0.2f, 0.5f}, {1.3f, 0.3f, 0.6f}, {1.0f, 0.9f, 0.4f}});
    }
    // Vertices 0 to 3 are the wall, 4 to 6 the tilted triangle and 7 to 9 the small one. The
    // fourth number is the index into materials.
    s.faces = {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}, {7, 8, 9, 2}};
    s.cameraPosition = vec3f(0.1f, 0.05f, -2.f);
    s.cameraOrientation = vec3f(0.f, 0.f, 1.f);
    s.cameraUp = vec3f(0.f, -1.f, 0.f);
    return s;
}

// A floor under a downward-facing area light that lies outside the view; nothing blocks it.
TestScene litFloorScene() {
    TestScene s;
    s.materials = {{"floor", vec3f(0.6f, 0.5f, 0.4f), vec3f(0.2f, 0.2f, 0.2f), 10.f}};
    s.keyFrames = {{{-2.f, 0.f, -2.f}, {-2.f, 0.f, 2.f}, {2.f, 0.f, 2.f}, {2.f, 0.f, -2.f}}};
    s.faces = {{0, 1, 2, 0}, {0, 2, 3, 0}};  // normal +y
    s.cameraPosition = vec3f(0.2f, 1.5f, -3.5f);
    // Need not be of unit length, since cameraRecord normalizes it. The middle of the view meets
    // the floor at (0.2, 0, 0.5).
    s.cameraOrientation = vec3f(0.f, -1.5f, 4.f);
    s.cameraUp = vec3f(0.f, -1.f, 0.f);
    s.hasLight = true;
    // The position is a corner of the light, not its centre: with the two edges, it covers x and z
    // from -0.5 to 0.5 at height 3.
    s.light = {vec3f(-0.5f, 3.f, -0.5f), vec3f(0.f, -1.f, 0.f), vec3f(17.f, 12.f, 4.f), vec3f(1.f, 0.f, 0.f),
               vec3f(0.f, 0.f, 1.f)};
    return s;
}

// Mixes two key frames linearly, with t as the weight of b. For t = 0.8 between the first two key
// frames of shapesScene, x of vertex 4 is -1.2 * 0.2 - 0.8 * 0.8 = -0.88.
std::vector<vec3f> blend(const TestScene& s, int a, int b, float t) {
    std::vector<vec3f> out;
    for (size_t i = 0; i < s.keyFrames[static_cast<size_t>(a)].size(); ++i)
        out.push_back(s.keyFrames[static_cast<size_t>(a)][i] * (1.f - t) + s.keyFrames[static_cast<size_t>(b)][i] * t);
    return out;
}

// ---- tests -------------------------------------------------------------------------------

TEST(HeadlessEndToEnd, SimpleModeImageZeroEqualsBruteForce) {
    const fs::path dir = scratch("simple");
    const TestScene scene = shapesScene(1);
    const std::string cfg = scene.write(dir);
    // Must agree with the --size text below, or compareImages stops at the size check.
    const int w = 96, h = 64;
    const RunResult run = runVelkor("--headless --mode 0 --frames 1 --size 96x64 --output-pfm '" +
                                  (dir / "out.pfm").string() + "' '" + cfg + "'",
                              dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote " + (dir / "out.pfm").string()), std::string::npos);
    std::vector<bool> ambiguous;
    const Image want = renderSimple(scene, scene.keyFrames[0], w, h, &ambiguous);
    compareImages(readPfm(dir / "out.pfm"), want, ambiguous, 40, 1e-5f);
}

TEST(HeadlessEndToEnd, EveryImageShowsOneTimeOfTheAnimation) {
    const fs::path dir = scratch("keyframes");
    const TestScene scene = shapesScene(3);
    const std::string cfg = scene.write(dir);
    const int w = 64, h = 48;
    // Image 0 shows the animation at its start (key frame 0, not the start-up build of the
    // middle key frame), image k the time after k steps of 0.8: image 1 key frames 0 and 1
    // at 0.8, image 2 key frames 1 and 2 at 0.6.
    const struct {
        int frames;
        // Positions expected in the last image of the run. The weight is written as 1.6f - 1.f to
        // keep the rounding of a clock that stands at 1.6, which differs slightly from 0.6f.
        std::vector<vec3f> vertices;
    } cases[] = {{1, scene.keyFrames[0]}, {2, blend(scene, 0, 1, 0.8f)}, {3, blend(scene, 1, 2, 1.6f - 1.f)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // One file per case, so no case can read the picture of another.
        const fs::path pfm = dir / ("out" + std::to_string(c.frames) + ".pfm");
        const RunResult run = runVelkor("--headless --mode 0 --size 64x48 --frames " + std::to_string(c.frames) +
                                            " --output-pfm '" + pfm.string() + "' '" + cfg + "'",
                                        dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<bool> ambiguous;
        const Image want = renderSimple(scene, c.vertices, w, h, &ambiguous);
        compareImages(readPfm(pfm), want, ambiguous, 30, 2e-5f);
    }

    // Paused, the mean of several images is that of a scene that never moves from key frame
    // 0: no image of another geometry is mixed in.
    TestScene still = scene;
    // The number of key frames stays the same, so the two scenes differ only in whether the
    // geometry moves.
    for (auto& frame : still.keyFrames) frame = scene.keyFrames[0];
    const fs::path stillDir = scratch("keyframes-still");
    const std::string stillCfg = still.write(stillDir);
    auto pausedMean = [&](const std::string& config, const fs::path& folder) {
        const fs::path pfm = folder / "paused.pfm";
        const RunResult run = runVelkor("--headless --paused --mode 0 --size 64x48 --frames 4 --output-pfm '" +
                                            pfm.string() + "' '" + config + "'",
                                        folder);
        // EXPECT is needed here because the ASSERT macros return without a value, which a lambda
        // returning an Image does not allow.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readPfm(pfm);
    };
    // Only the ambiguity marks are wanted. The picture itself holds a single sample per pixel and
    // cannot stand for a mean of four images.
    std::vector<bool> ambiguous;
    (void)renderSimple(scene, scene.keyFrames[0], w, h, &ambiguous);
    compareImages(pausedMean(cfg, dir), pausedMean(stillCfg, stillDir), ambiguous, 30, 1e-6f);
}

TEST(HeadlessEndToEnd, DirectIlluminationOfAFullyVisibleLightEqualsHostSamples) {
    const fs::path dir = scratch("direct");
    const TestScene scene = litFloorScene();
    const std::string cfg = scene.write(dir);
    const int w = 80, h = 60;
    const RunResult run = runVelkor("--headless --mode 1 --frames 1 --size 80x60 --output-pfm '" +
                                  (dir / "out.pfm").string() + "' '" + cfg + "'",
                              dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The light file adds the light quad to the scene; it lies outside the view.
    TestScene withLight = scene;
    std::vector<vec3f> vertices = scene.keyFrames[0];
    std::vector<bool> ambiguous;
    const Image want = renderDirect(withLight, vertices, w, h, &ambiguous);
    int lit = 0, background = 0;
    for (const vec3f& p : want.pixels) {
        // Counts floor pixels that receive light. Together with the background count, it shows
        // that the view holds both kinds, so the comparison cannot succeed on background alone.
        lit += p.x > 0.f && p.x != kBackground.x;
        background += p.x == kBackground.x;
    }
    EXPECT_GT(lit, 1000);
    EXPECT_GT(background, 100);
    // The tolerance is wider than in the simple mode, as each pixel sums eight light samples.
    compareImages(readPfm(dir / "out.pfm"), want, ambiguous, 30, 2e-4f);
}

TEST(HeadlessEndToEnd, ASingleFloorQuadWithZeroHeightEqualsBruteForce) {
    // Without a light file nothing is added to the floor: the scene is flat along y, and the
    // grid's bounds must still let rays in.
    const fs::path dir = scratch("flat");
    TestScene scene = litFloorScene();
    scene.hasLight = false;
    const std::string cfg = scene.write(dir);
    const int w = 64, h = 48;
    const RunResult run = runVelkor("--headless --mode 0 --frames 1 --size 64x48 --output-pfm '" +
                                        (dir / "out.pfm").string() + "' '" + cfg + "'",
                                    dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<bool> ambiguous;
    const Image want = renderSimple(scene, scene.keyFrames[0], w, h, &ambiguous);
    int floorPixels = 0;
    for (const vec3f& p : want.pixels) floorPixels += p.x != kBackground.x;
    // At least 768 of the 3072 pixels must show the floor; otherwise an empty picture on both
    // sides would pass.
    EXPECT_GT(floorPixels, w * h / 4);
    compareImages(readPfm(dir / "out.pfm"), want, ambiguous, 30, 1e-5f);
}

TEST(HeadlessEndToEnd, NoGeometryInViewIsTheBackgroundAtEveryImage) {
    const fs::path dir = scratch("empty");
    TestScene scene = litFloorScene();
    // The camera stands at z = -3.5 and the floor begins at z = -2, so looking along -z leaves all
    // geometry behind it.
    scene.cameraOrientation = vec3f(0.f, 0.f, -1.f);  // away from floor and light
    const std::string cfg = scene.write(dir);
    for (const char* mode : {"0", "1"})
        for (const char* frames : {"1", "4"}) {
            SCOPED_TRACE(std::string("mode ") + mode + ", frames " + frames);
            const fs::path pfm = dir / "out.pfm";
            const RunResult run = runVelkor(std::string("--headless --paused --size 40x30 --mode ") + mode + " --frames " +
                                          frames + " --output-pfm '" + pfm.string() + "' '" + cfg + "'",
                                      dir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const Image got = readPfm(pfm);
            // With four paused images this also checks the averaging: the mean of equal background
            // pixels must still be the background.
            for (const vec3f& p : got.pixels)
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], kBackground[c], 1e-6f);
        }
}

TEST(HeadlessEndToEnd, SampleCountGrowsOnlyWhilePaused) {
    const fs::path dir = scratch("stats");
    // Three key frames give the unpaused run an animation that really moves.
    const std::string cfg = shapesScene(3).write(dir);
    const RunResult paused = runVelkor("--headless --paused --stats --frames 4 --size 32x24 '" + cfg + "'", dir);
    ASSERT_EQ(paused.exitCode, 0) << paused.err;
    const RunResult running = runVelkor("--headless --stats --frames 3 --size 32x24 --mode 0 '" + cfg + "'", dir);
    ASSERT_EQ(running.exitCode, 0) << running.err;
    auto spps = [](const std::string& out) {
        std::vector<int> values;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            int frame = -1, spp = -1;
            float render = -1.f, build = -1.f;
            // sscanf returns 4 only if all the fields were read, so other lines of output are
            // skipped.
            if (std::sscanf(line.c_str(), "frame %d render %f build %f spp %d", &frame, &render, &build, &spp) == 4) {
                // Frame numbers must start at 0 and have no gaps, as each is compared with the
                // number of lines found so far.
                EXPECT_EQ(frame, static_cast<int>(values.size()));
                EXPECT_GE(render, 0.f);
                EXPECT_GE(build, 0.f);
                values.push_back(spp);
            }
        }
        return values;
    };
    // While paused, each image adds one sample to the mean. In the running animation the count
    // stays at 1 for every image.
    EXPECT_EQ(spps(paused.out), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(spps(running.out), (std::vector<int>{1, 1, 1}));
}

TEST(HeadlessEndToEnd, PngMatchesTheLinearImageThroughTheScreenshotRule) {
    const fs::path dir = scratch("png");
    const std::string cfg = shapesScene(1).write(dir);
    // Both files come from one run, so they hold the same picture and can be compared byte by
    // byte.
    const RunResult run = runVelkor("--headless --mode 0 --size 48x32 --output '" + (dir / "out.png").string() +
                                  "' --output-pfm '" + (dir / "out.pfm").string() + "' '" + cfg + "'",
                              dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image linear = readPfm(dir / "out.pfm");
    png_image png;
    // libpng expects a zeroed structure with its version set before the first call.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir / "out.png").c_str()));
    // The format is chosen between the two read calls: the first one reads the header, and the
    // second converts to what is set here. The buffer size below depends on it as well.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr));
    ASSERT_EQ(static_cast<int>(png.width), 48);
    ASSERT_EQ(static_cast<int>(png.height), 32);
    // Both images start with the top row, so no flip is needed. The match must be exact, with no
    // tolerance.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(bytes[static_cast<size_t>((y * 48 + x) * 3 + c)], screenshotByte(linear.at(x, y)[c]))
                    << x << ' ' << y;
}

TEST(HeadlessEndToEnd, FailuresGiveTheirExitCodes) {
    const fs::path dir = scratch("failures");
    const std::string cfg = shapesScene(1).write(dir);

    const RunResult bad = runVelkor("--headless --mode 7 '" + cfg + "'", dir);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("Usage: velkor --headless"), std::string::npos) << bad.err;

    // Only a nonzero code is required here, not a particular one. The file name is expected among
    // the errors and the other message in the normal output.
    const RunResult missing = runVelkor("--headless '" + (dir / "missing.cfg").string() + "'", dir);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("missing.cfg"), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find("No valid key frame animation"), std::string::npos) << missing.out;

    // Output files that cannot be written are usage errors found before the scene is loaded.
    fs::create_directories(dir / "a-folder.png");
    const struct {
        // The reason is a piece of text that must appear in the error output. In the last case the
        // two paths differ as text but lead to one file, so comparing the strings alone would not
        // catch it.
        std::string options, reason;
    } unwritable[] = {
        {"--output '" + (dir / "no-such-dir" / "out.png").string() + "'", "does not exist"},
        {"--output-pfm '" + (dir / "no-such-dir" / "out.pfm").string() + "'", "does not exist"},
        {"--output '" + (dir / "a-folder.png").string() + "'", "is a folder"},
        {"--output '" + (dir / "same.img").string() + "' --output-pfm '" + (dir / "." / "same.img").string() + "'",
         "name the same file"},
    };
    for (const auto& c : unwritable) {
        const RunResult write = runVelkor("--headless --mode 0 --size 16x16 " + c.options + " '" + cfg + "'", dir);
        EXPECT_EQ(write.exitCode, 2) << c.options;
        EXPECT_NE(write.err.find(c.reason), std::string::npos) << write.err;
        EXPECT_NE(write.err.find("Usage: velkor --headless"), std::string::npos) << write.err;
        // The line about reading the configuration must be absent, which shows that the output
        // paths were checked first.
        EXPECT_EQ(write.out.find("Reading configuration file"), std::string::npos) << write.out;
    }
    // A refused run must not create the missing folder or leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
    EXPECT_FALSE(fs::exists(dir / "same.img"));

    // Without an output file the run says that it wrote nothing.
    const RunResult none = runVelkor("--headless --mode 0 --size 16x16 '" + cfg + "'", dir);
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_NE(none.out.find("No image written"), std::string::npos) << none.out;
}

}  // namespace
