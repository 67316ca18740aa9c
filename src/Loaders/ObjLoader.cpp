/*
 * Reads an OBJ model and the MTL libraries it names into the staging lists. loadObj drives the
 * work: parseObj turns lines into vertices, texture coordinates, normals and triangles and returns
 * the library names, loadMtl fills in the materials from those libraries, and addFlatNormals
 * supplies normals where corners lack them. The order matters, because a material entry is created
 * when the model uses its name and a library can only fill entries that exist. An erroneous line
 * is reported on standard error and skipped, and reading goes on.
 */
#include "Loaders/ObjLoader.h"

#include <cstdio>
#include <cstdlib>

#include "Loaders/TextScanning.h"
#include "Loaders/texture/TextureMapLine.h"

namespace {

using text::isDigit;
using text::isSpace;
using text::skipSpace;

// A face line with more corners than this is refused as a whole, not cut short.
constexpr int maxFaceCorners = 4095;

void reportObjError(unsigned line) {
    std::fprintf(stderr, "Error at line %u\n", line);
    std::fflush(stderr);
}

// Resolves a 1-based or negative (relative to the entries read so far) OBJ index into a
// 0-based one; false when it names no entry.
bool resolveIndex(int raw, std::size_t count, int& index) {
    // The bound is the number of entries read so far, so a face cannot refer to one that comes
    // later in the file. With 8 entries, 8 gives index 7 and 9 is refused.
    if (raw > 0) {
        if (static_cast<std::size_t>(raw) > count) return false;
        index = raw - 1;
        return true;
    }
    if (raw < 0) {
        // The sum is signed and 64 bits wide, so that going below zero shows as a negative value
        // instead of wrapping. With 8 entries, -1 gives 7, -8 gives 0, and -9 gives -1, which is
        // refused.
        const long long resolved = static_cast<long long>(count) + raw;
        if (resolved < 0) return false;
        index = static_cast<int>(resolved);
        return true;
    }
    // Zero is no OBJ index. A zero texture coordinate or normal does not get here, because
    // parseFaceLine takes it as absent; a zero vertex does and fails the line.
    return false;
}

// Reads one corner (v, v/t, v//n or v/t/n, blanks allowed around "/") as raw indices;
// 0 marks an absent texture coordinate or normal.
bool readCorner(const char*& p, const char* end, int& v, int& t, int& n) {
    t = 0;
    n = 0;
    p = skipSpace(p, end);
    if (!text::parseInt(p, end, v)) return false;
    p = skipSpace(p, end);
    if (p == end || *p != '/') return true;
    p = skipSpace(p + 1, end);
    // After one slash there must be a number or a second slash: "7/" at the end of a line is
    // refused, while "7//" is accepted as a plain vertex.
    if (p == end || *p != '/') {
        if (!text::parseInt(p, end, t)) return false;
    }
    p = skipSpace(p, end);
    if (p == end || *p != '/') return true;
    p = skipSpace(p + 1, end);
    // Remembered so that the trial read of a normal can be undone. In "1/2/ 4/5/6" the 4 is
    // followed by a slash, so it is not the normal of the first corner but the vertex of the
    // second, and reading resumes here.
    const char* afterSlash = p;
    int value = 0;
    const bool haveNormal = text::parseInt(p, end, value);
    p = skipSpace(p, end);
    // A sign followed by a digit starts the next corner, like a digit does.
    const bool nextCorner = p < end && (isDigit(*p) || ((*p == '-' || *p == '+') && p + 1 < end && isDigit(p[1])));
    if (p == end || nextCorner) {
        if (haveNormal) {
            n = value;
            return true;
        }
        // An empty normal is accepted at the end of the line, as in "1/2/". With more text
        // starting like a number that could not be read, the corner is an error.
        return p == end;
    }
    // Anything else: no normal; what follows the slash is read as the next corner.
    p = afterSlash;
    return true;
}

// Reads the numbers after a "v", "vn" or "vt" keyword: between `least` and `most` of them.
bool readNumbers(const char* p, const char* end, int least, int most, float* values) {
    int count = 0;
    for (;;) {
        p = skipSpace(p, end);
        if (p == end) break;
        float value;
        // A fifth number fails at once. A fourth is counted even when `most` is 3, though not
        // stored, so the range check at the end refuses "v 1 2 3 1" instead of dropping the last
        // number.
        if (count == 4 || !text::parseFiniteFloat(p, end, value)) return false;
        if (count < most) values[count] = value;
        ++count;
        // A number must end at a blank or at the end of the line, so "1.5x" is refused.
        if (p < end && !isSpace(*p)) return false;
    }
    return count >= least && count <= most;
}

// A "usemtl"/"mtllib"/"newmtl" name: the rest of the line after the keyword and blanks,
// without trailing blanks.
std::string_view nameAfter(std::string_view line, std::size_t keywordLength) {
    return text::trimRight(text::trimLeft(line.substr(keywordLength)));
}

// Keeps what must survive from one line to the next, above all the current material. Serves a
// single run, which moves the list of libraries out.
class ObjParser {
public:
    explicit ObjParser(ModelStaging& staging) : staging_(staging) {
        corners_.reserve(maxFaceCorners);
    }

    std::vector<std::string> run(LineReader& lines) {
        std::string_view raw;
        while (lines.next(raw)) {
            const std::string_view line = text::trimLeft(text::cutComment(raw));
            if (line.empty()) continue;
            // Lines that are blank or hold only a comment are not counted, unlike in parseMtl,
            // which counts every line.
            ++lineNumber_;
            // A cut line is not parsed at all, since its last number or name may be incomplete.
            if (lines.truncated() || !parseLine(line)) reportObjError(lineNumber_);
        }
        return std::move(libraries_);
    }

private:
    // False for an erroneous line (reported by the caller).
    bool parseLine(std::string_view line) {
        const char* p = line.data();
        const char* end = p + line.size();
        const char first = text::toLower(*p);
        // Here, and for "v" and "f" below, the first letter alone decides. That works because
        // neither "usemtl" nor "mtllib" starts with any of these letters.
        if (first == 'g' || first == 'o' || first == 's') return true;
        if (first == 'v') return parseVertexLine(p + 1, end);
        if (first == 'f') return parseFaceLine(p + 1, end);
        if (text::startsWithNoCase(line, "usemtl")) return useMaterial(nameAfter(line, 6));
        if (text::startsWithNoCase(line, "mtllib")) {
            const std::string_view name = nameAfter(line, 6);
            if (name.empty()) return false;
            // The name must be copied, because the view is valid only until the reader's next line
            // and libraries are read after the whole model.
            libraries_.emplace_back(name);
            return true;
        }
        std::fprintf(stderr, "Unknown entity at line %u\n", lineNumber_);
        std::fflush(stderr);
        return true;
    }

    bool parseVertexLine(const char* p, const char* end) {
        if (p == end) return false;
        const char kind = text::toLower(*p);
        float values[4] = {0.f, 0.f, 0.f, 0.f};
        if (kind == 'n') {
            if (!readNumbers(p + 1, end, 3, 3, values)) return false;
            staging_.normals.push_back(make_float4(values[0], values[1], values[2], 0.f));
        } else if (kind == 't') {
            // A third and fourth texture coordinate are accepted but not kept.
            if (!readNumbers(p + 1, end, 2, 4, values)) return false;
            staging_.texCoords.push_back(make_float2(values[0], values[1]));
        } else if (isSpace(kind)) {
            if (!readNumbers(p, end, 3, 3, values)) return false;
            staging_.vertices.push_back(make_float4(values[0], values[1], values[2], 0.f));
        } else {
            return false;
        }
        return true;
    }

    bool parseFaceLine(const char* p, const char* end) {
        // "fo" is read like "f".
        if (p < end && text::toLower(*p) == 'o') ++p;
        corners_.clear();
        for (;;) {
            p = skipSpace(p, end);
            if (p == end) break;
            if (corners_.size() == maxFaceCorners) return false;
            int v, t, n;
            if (!readCorner(p, end, v, t, n)) return false;
            FaceCorner corner;
            if (!resolveIndex(v, staging_.vertices.size(), corner.vertex)) return false;
            corner.texCoord = -1;
            corner.normal = -1;
            if (t != 0 && !resolveIndex(t, staging_.texCoords.size(), corner.texCoord)) return false;
            if (n != 0 && !resolveIndex(n, staging_.normals.size(), corner.normal)) return false;
            corners_.push_back(corner);
        }
        if (corners_.size() < 3) return false;
        // Splits the polygon into a fan around its first corner: corners 0 1 2 3 give triangles 0
        // 1 2 and 0 2 3, and n corners give n - 2. Nothing is stored before every corner has been
        // resolved, so a refused line leaves no partial face.
        for (std::size_t k = 1; k + 1 < corners_.size(); ++k)
            staging_.faces.push_back(Face{currentMaterial_, {corners_[0], corners_[k], corners_[k + 1]}});
        return true;
    }

    bool useMaterial(std::string_view nameView) {
        if (nameView.empty()) return false;
        std::string name(nameView);
        auto found = staging_.materialIndex.find(name);
        if (found == staging_.materialIndex.end()) {
            // The first use of a name fixes its index. The entry holds only the name and default
            // values until a library describes it.
            Material material;
            material.name = name;
            const unsigned index = static_cast<unsigned>(staging_.materials.size());
            staging_.materials.push_back(std::move(material));
            found = staging_.materialIndex.emplace(std::move(name), index).first;
        }
        currentMaterial_ = static_cast<int>(found->second);
        return true;
    }

    ModelStaging& staging_;
    std::vector<FaceCorner> corners_;
    std::vector<std::string> libraries_;
    unsigned lineNumber_ = 0;
    // Faces before the first "usemtl" get material index 0.
    int currentMaterial_ = 0;
};

void reportMtlError(unsigned line, const std::string& path) {
    std::fprintf(stderr, "Error at line %u in %s\n", line, path.c_str());
    std::fflush(stderr);
}

// Three numbers after a colour keyword; text after the third is ignored.
bool readColour(const char* p, const char* end, vec3f& colour) {
    // Read into a local array first, so a line with a missing number leaves the colour unchanged.
    float values[3];
    for (float& value : values) {
        p = skipSpace(p, end);
        if (!text::parseFloat(p, end, value)) return false;
    }
    colour = vec3f(values[0], values[1], values[2]);
    return true;
}

}  // namespace

std::vector<std::string> parseObj(LineReader& lines, ModelStaging& staging) {
    ObjParser parser(staging);
    return parser.run(lines);
}

void parseMtl(LineReader& lines, const std::string& path, std::vector<Material>& materials,
              MaterialIndexMap& materialIndex) {
    // Points into `materials`, which stays valid because nothing is added to that list here. Null
    // before the first "newmtl" and after one whose name is not in the map.
    Material* current = nullptr;
    unsigned lineNumber = 0;
    std::string_view raw;
    while (lines.next(raw)) {
        ++lineNumber;
        const std::string_view line = text::trimLeft(text::cutComment(raw));
        if (line.empty()) continue;
        if (lines.truncated()) {
            reportMtlError(lineNumber, path);
            continue;
        }
        const char* p = line.data();
        const char* end = p + line.size();
        if (text::startsWithNoCase(line, "newmtl")) {
            const auto found = materialIndex.find(std::string(nameAfter(line, 6)));
            if (found != materialIndex.end() && found->second < materials.size()) {
                current = &materials[found->second];
            } else {
                // Without this, the lines that follow would overwrite the previous material.
                // Instead, its colour, map_Kd, Ns and Ni lines are reported as errors until a
                // known name comes.
                current = nullptr;
                reportMtlError(lineNumber, path);
            }
            continue;
        }
        // The length is tested first, so line[6] is read only when it exists. Longer keywords that
        // merely begin with map_Kd do not match.
        if (text::startsWithNoCase(line, "map_kd") && (line.size() == 6 || text::isSpace(line[6]))) {
            TextureMapReference map;
            if (!current || !parseTextureMapArguments(line.substr(6), map)) {
                reportMtlError(lineNumber, path);
                continue;
            }
            // Image names are relative to the library's folder, which can differ from the model's
            // when the "mtllib" name contains a folder.
            current->diffuseMap = resolveTextureMapFile(directoryOf(path), map.file);
            current->diffuseMapWrap = map.wrap;
            continue;
        }
        const char c0 = text::toLower(p[0]);
        const char c1 = line.size() > 1 ? p[1] : '\0';
        const char lower1 = text::toLower(c1);
        if (c0 == 'k' && (lower1 == 'd' || lower1 == 's' || lower1 == 'a' || lower1 == 'e')) {
            vec3f colour;
            if (!current || !readColour(p + 2, end, colour)) {
                reportMtlError(lineNumber, path);
                continue;
            }
            // The second letter as written chooses the colour; upper case stores nothing.
            if (c1 == 'd') current->diffuse = colour;
            else if (c1 == 's') current->specular = colour;
            else if (c1 == 'a') current->ambient = colour;
            else if (c1 == 'e') current->emission = colour;
            continue;
        }
        if (c0 == 'n' && (lower1 == 's' || lower1 == 'i')) {
            const char* q = skipSpace(p + 2, end);
            float value;
            if (!current || !text::parseFloat(q, end, value)) {
                reportMtlError(lineNumber, path);
                continue;
            }
            if (lower1 == 's') current->specularExponent = value;
            else current->refractionIndex = value;
        }
        // Every other line (illumination model, dissolve, other maps, ...) is ignored.
    }
}

// Must run after parsing: the file's own normal indices count entries of this same list, so
// normals added in between would shift their meaning.
void addFlatNormals(ModelStaging& staging) {
    const std::size_t vertexCount = staging.vertices.size();
    for (Face& face : staging.faces) {
        const bool missing = face.corners[0].normal < 0 || face.corners[1].normal < 0 || face.corners[2].normal < 0;
        if (!missing) continue;
        vec3f p[3];
        for (int k = 0; k < 3; ++k) {
            const int v = face.corners[k].vertex;
            if (v < 0 || static_cast<std::size_t>(v) >= vertexCount) continue;
            const float4& q = staging.vertices[static_cast<std::size_t>(v)];
            p[k] = vec3f(q.x, q.y, q.z);
        }
        // A degenerate face gets a zero normal rather than NaN.
        const vec3f n = ((p[1] - p[0]) ^ (p[2] - p[0])).normalized();
        // One new normal serves all corners of the face that lack one, and corners with their own
        // keep it. It follows the corner order: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
        const int index = static_cast<int>(staging.normals.size());
        staging.normals.push_back(make_float4(n.x, n.y, n.z, 0.f));
        for (FaceCorner& corner : face.corners)
            if (corner.normal < 0) corner.normal = index;
    }
}

// The separator is kept so that a file name can be appended directly: "models/a.obj" gives
// "models/", and "a.obj" gives an empty string, meaning the current folder.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A library that cannot be opened ends the process, whereas loadObj returns false for a missing
// model.
void loadMtl(const std::string& fileName, std::vector<Material>& materials, MaterialIndexMap& materialIndex) {
    LineReader lines(fileName);
    if (!lines.isOpen()) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error opening .mtl file\n");
        std::fflush(stderr);
        std::exit(1);
    }
    parseMtl(lines, fileName, materials, materialIndex);
}

// Appends to `staging` without clearing it, so the lists must be empty on entry: with old vertices
// left in, index 1 would name one of those. The result is true even when some lines were refused.
bool loadObj(const std::string& fileName, ModelStaging& staging) {
    std::vector<std::string> libraries;
    {
        LineReader lines(fileName);
        if (!lines.isOpen()) {
            std::fprintf(stderr, "Error opening .obj file\n");
            std::fflush(stderr);
            return false;
        }
        libraries = parseObj(lines, staging);
    }
    const std::string directory = directoryOf(fileName);
    // Libraries are read in the order the model names them, so where two describe the same
    // material, the later one's values win.
    for (const std::string& library : libraries)
        loadMtl(directory + library, staging.materials, staging.materialIndex);
    addFlatNormals(staging);
    return true;
}
