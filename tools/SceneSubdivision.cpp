/*
 * Loads the key frames a scene configuration names, replaces each face by a lattice of smaller
 * ones and writes the result as OBJ files beside a new animation.cfg. writeSubdividedScene drives
 * the work and checks the whole input before it touches the output folder, because the helpers
 * index faces and vertices unchecked. The first key frame sets the face count and the materials,
 * while each frame supplies its own positions. Each output file is built as one string in memory
 * and handed to writeText. Errors travel back as text, and an empty string means success.
 */
#include "SceneSubdivision.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <system_error>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/SceneConfigurationReader.h"
#include "SceneGenerator.h"

namespace scenegen {
namespace fs = std::filesystem;

namespace {

// Double precision carries the interpolation; appendFloat rounds once to float when the coordinate
// is written.
struct Point {
    double x, y, z;
};

// The index is not checked here: writeSubdividedScene has already refused faces that name a
// missing vertex.
Point vertexOf(const KeyFrame& frame, int index) {
    const float4 v = frame.vertices[index];
    return {v.x, v.y, v.z};
}

// The point at m / n of the way along an edge, always computed from its lower-numbered end so
// that both triangles of the edge get the same bits.
Point onEdge(const KeyFrame& frame, int from, int to, unsigned m, unsigned n) {
    // Swapping the ends means counting from the other one: step 1 of 4 from vertex 7 to vertex 3
    // becomes step 3 of 4 from vertex 3 to vertex 7, the same place.
    if (from > to) {
        std::swap(from, to);
        m = n - m;
    }
    const Point a = vertexOf(frame, from), b = vertexOf(frame, to);
    const double t = double(m) / double(n);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Lattice point (i, j) of triangle (a, b, c): a + i/n (b - a) + j/n (c - a).
Point latticePoint(const KeyFrame& frame, const Face& face, unsigned i, unsigned j, unsigned n) {
    const int a = face.corners[0].vertex, b = face.corners[1].vertex, c = face.corners[2].vertex;
    // Border points go through onEdge, since the general formula below could round differently in
    // the two triangles that share the edge. On the edge b-c, i + j = n, so a cancels out and the
    // point is b + j/n (c - b); that is why j is the step there.
    if (j == 0) return onEdge(frame, a, b, i, n);
    if (i == 0) return onEdge(frame, a, c, j, n);
    if (i + j == n) return onEdge(frame, b, c, j, n);
    const Point pa = vertexOf(frame, a), pb = vertexOf(frame, b), pc = vertexOf(frame, c);
    const double s = double(i) / double(n), t = double(j) / double(n);
    return {pa.x + (pb.x - pa.x) * s + (pc.x - pa.x) * t, pa.y + (pb.y - pa.y) * s + (pc.y - pa.y) * t,
            pa.z + (pb.z - pa.z) * s + (pc.z - pa.z) * t};
}

// to_chars without a precision gives the shortest text that reads back as the same float,
// independent of the locale, so equal coordinates yield equal text.
void appendFloat(std::string& out, double value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, unsigned long long value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

std::string writeText(const fs::path& path, const std::string& text) {
    // The deleter covers an early exit. On the normal path release() hands the file over, so it is
    // closed once and the result of fclose can be checked.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "wb"), &std::fclose);
    if (!file) return "cannot write " + path.string();
    bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    // The close stands before ok in the condition so that it also runs after a short write.
    ok = std::fclose(file.release()) == 0 && ok;
    return ok ? std::string() : "write failed: " + path.string();
}

void appendColour(std::string& out, const char* key, const vec3f& c) {
    out += key;
    for (float v : {c.x, c.y, c.z}) {
        out += ' ';
        appendFloat(out, v);
    }
    out += '\n';
}

// The materials of key frame 0, for the faces' usemtl lines.
std::string materialLibrary(const KeyFrame& frame) {
    std::string out;
    for (unsigned m = 0; m < frame.materialCount; ++m) {
        const Material& material = frame.materials[m];
        // Materials are named by their index, m0, m1 and so on; subdividedFrame builds its usemtl
        // names the same way, so the two must change together.
        out += "newmtl m" + std::to_string(m) + "\n";
        appendColour(out, "Kd", material.diffuse);
        appendColour(out, "Ks", material.specular);
        appendColour(out, "Ka", material.ambient);
        appendColour(out, "Ke", material.emission);
        out += "Ns ";
        appendFloat(out, material.specularExponent);
        out += "\nNi ";
        appendFloat(out, material.refractionIndex);
        out += "\n";
    }
    return out;
}

// One key frame: the lattice points of every face, then the faces over them (the same list
// for every key frame).
std::string subdividedFrame(const KeyFrame& frame, const KeyFrame& structure, unsigned n, bool materials) {
    std::string out;
    if (materials) out += "mtllib materials.mtl\n";
    // Each face writes its own full set of points, so points on a shared edge appear once per
    // face. The order, face, then row j, then i, is what the index arithmetic below relies on.
    for (unsigned f = 0; f < structure.faceCount; ++f)
        for (unsigned j = 0; j <= n; ++j)
            for (unsigned i = 0; i + j <= n; ++i) {
                const Point p = latticePoint(frame, frame.faces[f], i, j, n);
                out += "v ";
                appendFloat(out, p.x);
                out += ' ';
                appendFloat(out, p.y);
                out += ' ';
                appendFloat(out, p.z);
                out += '\n';
            }
    // The number of lattice points in one face: n = 4 gives rows of 5, 4, 3, 2 and 1 points, 5 * 6
    // / 2 = 15.
    const unsigned perFace = (n + 1) * (n + 2) / 2;
    // Row j of the lattice starts after rows 0 .. j-1, of n + 1 - r points each.
    std::vector<unsigned> rowStart(n + 2, 0);
    // For n = 4 this yields 0, 5, 9, 12, 14 and 15; the last entry is the end of the lattice, not
    // a row.
    for (unsigned j = 1; j <= n + 1; ++j) rowStart[j] = rowStart[j - 1] + (n + 2 - j);
    // No accepted material index is negative, so the first face with a valid one writes its usemtl
    // line.
    int material = -2;
    for (unsigned f = 0; f < structure.faceCount; ++f) {
        const int m = structure.faces[f].material;
        if (materials && m != material && m >= 0 && static_cast<unsigned>(m) < structure.materialCount) {
            out += "usemtl m" + std::to_string(m) + "\n";
            material = m;
        }
        const unsigned long long base = 1ull + static_cast<unsigned long long>(f) * perFace;  // OBJ counts from 1
        // With n = 4, face 2 has base 1 + 2 * 15 = 31, and its point (1, 2) is number 31 + 9 + 1 =
        // 41.
        auto id = [&](unsigned i, unsigned j) { return base + rowStart[j] + i; };
        auto face = [&](unsigned long long a, unsigned long long b, unsigned long long c) {
            out += "f ";
            appendUnsigned(out, a);
            out += ' ';
            appendUnsigned(out, b);
            out += ' ';
            appendUnsigned(out, c);
            out += '\n';
        };
        for (unsigned j = 0; j < n; ++j)
            for (unsigned i = 0; i + j < n; ++i) {
                // Each cell gives one triangle oriented like the face and, unless it touches the
                // edge b-c, a second one that fills the gap with the same winding. For n = 2 the
                // three cells give 2 + 1 + 1 = 4 triangles, which is n * n.
                face(id(i, j), id(i + 1, j), id(i, j + 1));
                if (i + j + 1 < n) face(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
            }
    }
    return out;
}

// Copies a file the source configuration names into the output folder (its bytes only, not
// its permissions: the copy is the new scene's own); returns its new name.
std::string copyInto(const std::string& source, const fs::path& dir, const char* name, std::string& error) {
    // The name is returned even on failure, so the caller can finish its text and test error once
    // afterwards.
    std::ifstream in(source, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        error = "cannot read " + source;
        return name;
    }
    if (std::string e = writeText(dir / name, bytes.str()); !e.empty()) error = e;
    return name;
}

}  // namespace

std::string writeSubdividedScene(const SubdivisionOptions& options, SubdivisionSummary& summary) {
    if (options.levels < 1 || options.levels > maxSubdivisionLevels)
        return "--subdivide takes 1 to " + std::to_string(maxSubdivisionLevels) + " levels";
    SceneConfiguration config = SceneConfigurationReader::read(options.sourceConfig);
    const fs::path sourceDir = fs::path(options.sourceConfig).parent_path();
    // A configuration given without a folder has an empty parent path, so its entries are resolved
    // from the current folder.
    resolvePathsFrom(config, sourceDir.empty() ? std::string(".") : sourceDir.string());
    if (config.haveModelFile || !config.haveFramePrefix || config.numFrames <= 0)
        return options.sourceConfig + " names no numbered key frames to subdivide";
    // Asking for more key frames than the source has is not an error; the number is cut to what
    // exists.
    const unsigned frames = options.frames == 0 ? static_cast<unsigned>(config.numFrames)
                                                : std::min(options.frames, static_cast<unsigned>(config.numFrames));
    // The first `frames` key frames, named as the whole sequence names them.
    std::vector<KeyFrame> keyFrames(frames);
    for (unsigned k = 0; k < frames; ++k) {
        // The padding follows the length of the source sequence, not the number taken: with 200
        // source frames, frame 3 is read as 003, and when 16 are taken it is written as 03.
        const std::string name = keyFrameName(config.framePrefix, k, static_cast<unsigned>(config.numFrames), config.frameSuffix);
        if (!keyFrames[k].loadModel(name)) return "cannot read the key frame " + name;
        // The writing loops run over the face count of the first frame, so a frame with fewer
        // faces would be read past its end.
        if (keyFrames[k].faceCount != keyFrames[0].faceCount)
            return name + " has another face count than the first key frame";
    }
    const KeyFrame& structure = keyFrames[0];
    const unsigned n = 1u << options.levels;
    // Computed in 64 bits so the limit is tested before anything can wrap: 10000 faces at 3 levels
    // have n = 8 and give 640000 triangles.
    const unsigned long long triangles = static_cast<unsigned long long>(structure.faceCount) * n * n;
    if (triangles == 0 || triangles > maxTriangles)
        return "the subdivided key frames would hold " + std::to_string(triangles) + " triangles (1 to " +
               std::to_string(maxTriangles) + ")";
    // Each frame is checked on its own, because its points are looked up through its own face
    // list.
    for (unsigned k = 0; k < frames; ++k) {
        const KeyFrame& frame = keyFrames[k];
        for (unsigned f = 0; f < frame.faceCount; ++f)
            for (const FaceCorner& c : frame.faces[f].corners)
                if (c.vertex < 0 || static_cast<unsigned>(c.vertex) >= frame.vertexCount)
                    return "a face of key frame " + std::to_string(k) + " names a missing vertex";
    }

    const fs::path dir = options.outputDir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
    const bool materials = structure.materialCount > 0;
    if (materials)
        if (std::string e = writeText(dir / "materials.mtl", materialLibrary(structure)); !e.empty()) return e;
    for (unsigned k = 0; k < frames; ++k) {
        const fs::path file = dir / keyFrameName(options.framePrefix, k, frames, ".obj");
        if (std::string e = writeText(file, subdividedFrame(keyFrames[k], structure, n, materials)); !e.empty())
            return e;
    }

    std::string error;
    std::string text = "# " + options.sourceConfig + " with every triangle split into " + std::to_string(n * n) + "\n";
    text += "frame prefix = " + options.framePrefix + "\nframe suffix = .obj\n";
    text += "frame number = " + std::to_string(frames) + "\n";
    char step[32];
    std::snprintf(step, sizeof step, "%g", double(config.haveFrameStep ? config.frameStep : 0.25f));
    text += std::string("frame step = ") + step + "\n";
    // The copies get fixed names without a folder, which works because the configuration lies in
    // the same folder.
    if (config.haveCameraFile) text += "camera = " + copyInto(config.cameraFileName, dir, "camera.txt", error) + "\n";
    if (config.haveCameraPathFile)
        text += "camera path = " + copyInto(config.cameraPathFileName, dir, "camerapath.txt", error) + "\n";
    if (config.haveLightSourceFile)
        text += "light sources = " + copyInto(config.lightSourceFileName, dir, "light.txt", error) + "\n";
    if (!error.empty()) return error;
    // Written last, so a run that fails earlier does not write a configuration for an incomplete
    // scene.
    const fs::path configFile = dir / "animation.cfg";
    if (std::string e = writeText(configFile, text); !e.empty()) return e;

    summary.frames = frames;
    summary.triangles = static_cast<unsigned>(triangles);
    // Fits in 32 bits: there are at most 1.5 points per triangle (6 for 4 at n = 2), so the
    // triangle limit keeps this at 75 million or less.
    summary.vertices = structure.faceCount * ((n + 1) * (n + 2) / 2);
    summary.configFile = configFile.string();
    return {};
}

}  // namespace scenegen
