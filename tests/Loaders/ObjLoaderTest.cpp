/*
 * Checks how .obj and .mtl text becomes staged vertices, faces and materials, and what is reported
 * for lines that do not fit. Most tests feed text from memory through a LineReader into parseObj
 * or parseMtl and compare the staging and the captured standard error; the last ones go through
 * loadObj with real files. The staging must hold the Default material before parsing starts.
 * Parsing leaves missing normals at -1, and addFlatNormals fills them in as a separate step, which
 * loadObj includes.
 */
#include <cmath>

#include "Loaders/ObjLoader.h"
#include "LoaderTestSupport.h"

namespace {

struct Parsed {
    ModelStaging staging;
    std::vector<std::string> libraries;
    std::string errors;
};

// Default has to be entry 0 both in the list and in the name index: faces store positions in the
// list, while usemtl looks names up in the index. The two must stay in step.
void startStaging(ModelStaging& s) {
    s.clear();
    Material standard;
    standard.name = "Default";
    s.materials.push_back(standard);
    s.materialIndex.emplace("Default", 0u);
}

// Library names are only collected here, not opened, so a test can name files that do not exist.
// Flat normals are not added either, which lets the tests see -1 for a corner without one.
Parsed parse(const std::string& obj) {
    Parsed p;
    startStaging(p.staging);
    p.errors = stderrOf([&] {
        LineReader lines = LineReader::fromText(obj);
        p.libraries = parseObj(lines, p.staging);
    });
    return p;
}

std::vector<std::array<int, 3>> vertexTriples(const ModelStaging& s) {
    std::vector<std::array<int, 3>> out;
    for (const Face& f : s.faces) out.push_back({f.corners[0].vertex, f.corners[1].vertex, f.corners[2].vertex});
    return out;
}

// Eleven lines, so the next counted line is 12. Indices run to 5 for vertices and to 3 for texture
// coordinates and normals, which the index cases below rely on.
const std::string fiveVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";

}  // namespace

TEST(ObjLoader, FanTriangulation) {
    Parsed quad = parse(fiveVertices + "f 1 2 3 4\nf 1 2 3 4 5\n");
    EXPECT_EQ(quad.errors, "");
    // A polygon of n corners gives n - 2 triangles, all starting at its first corner: the quad
    // gives two and the pentagon three, in the order of the corners.
    const std::vector<std::array<int, 3>> want = {{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    EXPECT_EQ(vertexTriples(quad.staging), want);
}

// The corner forms, with the indices each gives (vertex, texture coordinate, normal).
TEST(ObjLoader, CornerSyntaxVariants) {
    struct Case {
        const char* face;
        int v, t, n;  // of the first corner
    };
    // Indices in the file count from 1 and are stored from 0, with -1 for one not given. Negative
    // ones count back from the end of the list so far: -4 of five vertices is 5 - 4 = 1, and -2 of
    // three texture coordinates is 3 - 2 = 1. Each face names vertices 2, 3 and 4 in some form, so
    // one set of checks serves them all.
    const Case cases[] = {
        {"f 2 3 4", 1, -1, -1},
        {"f 2/3 3/1 4/1", 1, 2, -1},
        {"f 2//3 3//1 4//1", 1, -1, 2},
        {"f 2/1/3 3/2/1 4/3/2", 1, 0, 2},
        {"f 2 / 1 / 3   3 /2/ 1 4/ 3 /2", 1, 0, 2},
        {"f 2 // 3 3// 1 4 //2", 1, -1, 2},
        {"f2 3 4", 1, -1, -1},
        {"fo 2 3 4", 1, -1, -1},
        {"F\t2 3 4", 1, -1, -1},
        {"f -4 -3 -2", 1, -1, -1},            // relative to the five vertices read
        {"f -4/-2/-1 -3/-1/-1 -2/-3/-2", 1, 1, 2},
        {"f -4//-1 -3//-2 -2//-3", 1, -1, 2},  // a sign starts the next corner
        {"f 2/3/3 3/3/3 4/3/", 1, 2, 2},       // no normal digits at the end of the line
    };
    for (const Case& c : cases) {
        Parsed p = parse(fiveVertices + c.face + "\n");
        EXPECT_EQ(p.errors, "") << c.face;
        ASSERT_EQ(p.staging.faces.size(), 1u) << c.face;
        const FaceCorner& k = p.staging.faces[0].corners[0];
        EXPECT_EQ(k.vertex, c.v) << c.face;
        EXPECT_EQ(k.texCoord, c.t) << c.face;
        EXPECT_EQ(k.normal, c.n) << c.face;
        EXPECT_EQ(p.staging.faces[0].corners[1].vertex, 2) << c.face;
        EXPECT_EQ(p.staging.faces[0].corners[2].vertex, 3) << c.face;
    }
}

// Erroneous lines add nothing and are reported with the counted line number.
TEST(ObjLoader, ErroneousLines) {
    std::string corners4095 = "f", corners4096 = "f";
    // The indices cycle through 1 to 5 and are valid, so the number of corners alone decides
    // whether the line is accepted.
    for (int i = 0; i < 4095; ++i) corners4095 += " " + std::to_string(1 + i % 5);
    corners4096 = corners4095 + " 1";
    // Several cases sit right at a limit: with five vertices 6 and -6 are the first indices
    // outside, with three texture coordinates 4 is, and 0 names nothing. 99999999999 does not fit
    // a 32-bit int.
    const char* const bad[] = {
        "f 1 2", "f", "f 0 1 2", "f 1 2 6", "f -6 1 2", "f 1/4 2/1 3/1", "f 1//4 2 3", "f 1/ 2 3",
        "f 1 2 x", "f 99999999999 1 2", "v 1 2 3 4", "v 1 2", "v 1 2 three", "v 1 2 3x", "vn 1 2",
        "vt 1", "vt 1 2 3 4 5", "vp 1 2 3", "v", "v nan 0 0", "v inf 0 0", "usemtl", "usemtl   ", "mtllib",
    };
    for (const char* line : bad) {
        Parsed p = parse(fiveVertices + "# comment\n\n" + line + "\n");
        // The bad line is the 14th of the text but is reported as 12, because the comment and the
        // blank line are not counted.
        EXPECT_EQ(p.errors, "Error at line 12\n") << line;
        // Good corners ahead of the bad one, as in "f 1 2 x", must not leave a partial face
        // behind.
        EXPECT_TRUE(p.staging.faces.empty()) << line;
        EXPECT_EQ(p.staging.vertices.size(), 5u) << line;
        EXPECT_EQ(p.staging.normals.size(), 3u) << line;
        EXPECT_EQ(p.staging.texCoords.size(), 3u) << line;
        EXPECT_EQ(p.staging.materials.size(), 1u) << line;
    }
    Parsed many = parse(fiveVertices + corners4095 + "\n");
    EXPECT_EQ(many.errors, "");
    // 4095 corners are the most a face may have and give 4093 triangles; one more refuses the
    // whole line instead of cutting it short.
    EXPECT_EQ(many.staging.faces.size(), 4093u);
    Parsed tooMany = parse(fiveVertices + corners4096 + "\n");
    EXPECT_EQ(tooMany.errors, "Error at line 12\n");
    EXPECT_TRUE(tooMany.staging.faces.empty());
}

TEST(ObjLoader, LineCountingAndIgnoredLines) {
    std::string obj;
    for (int i = 0; i < 10; ++i) obj += "# comment " + std::to_string(i) + "\n";
    obj += "\n   \t\nl 1 2\ng group\no object\ns 1\nshadow_obj x\nvt 0.5 0.25 7\ncurv 0 1\n";
    Parsed p = parse(obj);
    EXPECT_EQ(p.errors, "Unknown entity at line 1\nUnknown entity at line 7\n");
    ASSERT_EQ(p.staging.texCoords.size(), 1u);
    EXPECT_EQ(p.staging.texCoords[0].x, 0.5f);
    EXPECT_EQ(p.staging.texCoords[0].y, 0.25f);
    // CRLF endings and a missing final newline read the same.
    Parsed crlf = parse("v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nusemtl red \r\nf 1 2 3");
    EXPECT_EQ(crlf.errors, "");
    ASSERT_EQ(crlf.staging.faces.size(), 1u);
    // The name ends before the trailing space and carriage return; otherwise "red " would become a
    // material of its own.
    EXPECT_EQ(crlf.staging.materials.back().name, "red");
}

TEST(ObjLoader, FlatNormalsForCornersWithoutOne) {
    Parsed p = parse(fiveVertices + "f 1//1 2//2 3//3\nf 1//1 3 4\nf 1 2 3\nf 1 5 2\nf 1 1 2\n");
    ASSERT_EQ(p.staging.faces.size(), 5u);
    // The file's three normals keep 0 to 2. The first face needs none, and the other four append
    // one each, 3 to 6, even where two are equal, hence seven in all.
    addFlatNormals(p.staging);
    const std::vector<Face>& f = p.staging.faces;
    const auto& n = p.staging.normals;
    EXPECT_EQ(f[0].corners[0].normal, 0);
    EXPECT_EQ(f[0].corners[2].normal, 2);
    // Partly given: one new normal for the corners without.
    EXPECT_EQ(f[1].corners[0].normal, 0);
    EXPECT_EQ(f[1].corners[1].normal, 3);
    EXPECT_EQ(f[1].corners[2].normal, 3);
    ASSERT_EQ(n.size(), 7u);
    // Counter-clockwise corners seen from the side the normal points to.
    EXPECT_EQ(n[3].z, 1.f);
    EXPECT_EQ(n[4].z, 1.f);
    EXPECT_EQ(n[5].z, -1.f);  // (0,0,0), (-1,0.5,0), (1,0,0) turns clockwise seen from +z
    EXPECT_EQ(n[4].w, 0.f);
    // A degenerate face gets a zero normal, not NaN.
    EXPECT_EQ(n[6].x, 0.f);
    EXPECT_EQ(n[6].y, 0.f);
    EXPECT_EQ(n[6].z, 0.f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f[4].corners[k].normal, 6);
}

TEST(ObjLoader, UsemtlCreatesAndReusesMaterials) {
    Parsed p = parse(fiveVertices +
                     "usemtl red paint  \nf 1 2 3\nUSEMTL blue\nf 1 2 3\nusemtlred paint\nf 1 2 3\nusemtl Default\nf 1 2 3\n");
    EXPECT_EQ(p.errors, "");
    // Four usemtl lines make only two new materials: "usemtlred paint" needs no space after the
    // keyword and finds "red paint" again, and Default is already there.
    ASSERT_EQ(p.staging.materials.size(), 3u);
    EXPECT_EQ(p.staging.materials[1].name, "red paint");
    EXPECT_EQ(p.staging.materials[2].name, "blue");
    // A material that usemtl creates is black, with exponent and refraction index 1, until a
    // library fills it in.
    const Material& red = p.staging.materials[1];
    expectVec(red.diffuse, 0, 0, 0);
    expectVec(red.emission, 0, 0, 0);
    EXPECT_EQ(red.specularExponent, 1.f);
    EXPECT_EQ(red.refractionIndex, 1.f);
    ASSERT_EQ(p.staging.faces.size(), 4u);
    EXPECT_EQ(p.staging.faces[0].material, 1);
    EXPECT_EQ(p.staging.faces[1].material, 2);
    EXPECT_EQ(p.staging.faces[2].material, 1);
    EXPECT_EQ(p.staging.faces[3].material, 0);
    Parsed libs = parse("mtllib first lib.mtl \nMTLLIB second.mtl\n");
    EXPECT_EQ(libs.libraries, (std::vector<std::string>{"first lib.mtl", "second.mtl"}));
}

TEST(MtlLoader, KeywordsAndCaseRules) {
    ModelStaging s;
    startStaging(s);
    for (const char* name : {"used", "other"}) {
        Material m;
        m.name = name;
        // The size is read before the push, so it equals the position the material is about to
        // take: 1 for "used", 2 for "other".
        s.materialIndex.emplace(name, static_cast<unsigned>(s.materials.size()));
        s.materials.push_back(m);
    }
    const std::string mtl =
        "newmtl used\r\n"          // 1
        "Kd 0.5 0.25 0.125 # c\r\n"  // 2
        "ks 0.1 0.2 0.3 extra\n"   // 3
        "KA 9 9 9\n"               // 4: upper-case second letter: nothing, silently
        "Ke 1 2 3\n"               // 5
        "Ns 20\nNi 1.5\n"          // 6, 7
        "Kd 1 2\n"                 // 8: error
        "Ns\n"                     // 9: error
        "illum 2\nd 1\nmap_Kd x.png\n"  // 10-12 ignored
        "newmtl unused\n"          // 13: error
        "Kd 1 1 1\n"               // 14: error, no current material
        "Ns 3\n"                   // 15: error
        "newmtl other\n"           // 16
        "kE 4 4 4\n";              // 17: upper-case second letter
    std::string errors = stderrOf([&] {
        LineReader lines = LineReader::fromText(mtl);
        parseMtl(lines, "lib.mtl", s.materials, s.materialIndex);
    });
    EXPECT_EQ(errors, "Error at line 8 in lib.mtl\nError at line 9 in lib.mtl\nError at line 13 in lib.mtl\n"
                      "Error at line 14 in lib.mtl\nError at line 15 in lib.mtl\n");
    ASSERT_EQ(s.materials.size(), 3u);
    const Material& used = s.materials[1];
    expectVec(used.diffuse, 0.5f, 0.25f, 0.125f);
    expectVec(used.specular, 0.1f, 0.2f, 0.3f);
    expectVec(used.ambient, 0, 0, 0);
    expectVec(used.emission, 1, 2, 3);
    EXPECT_EQ(used.specularExponent, 20.f);
    EXPECT_EQ(used.refractionIndex, 1.5f);
    expectVec(s.materials[2].emission, 0, 0, 0);
}

TEST(ObjLoader, LoadsMaterialLibrariesFromTheObjDirectory) {
    TempDir dir;
    dir.write("model/paints.mtl", "newmtl shiny\nKd 0.2 0.3 0.4\nnewmtl never\n");
    // The library is named before usemtl creates "shiny", yet its values arrive, so libraries are
    // read only after the whole .obj; read at once, "shiny" would be unknown like "never".
    const std::string obj = dir.write(
        "model/thing.obj", "mtllib paints.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n");
    ModelStaging s;
    startStaging(s);
    const std::string errors = stderrOf([&] { loadObj(obj, s); });
    EXPECT_EQ(errors, "Error at line 3 in " + dir.path() + "/model/paints.mtl\n");
    ASSERT_EQ(s.materials.size(), 2u);
    expectVec(s.materials[1].diffuse, 0.2f, 0.3f, 0.4f);
    ASSERT_EQ(s.normals.size(), 1u);  // the flat normal
    // The separator stays on the result, so a file name can be appended directly, and a bare name
    // gives an empty prefix.
    EXPECT_EQ(directoryOf("a/b/c.obj"), "a/b/");
    EXPECT_EQ(directoryOf("c.obj"), "");
    EXPECT_EQ(directoryOf("C:\\scenes\\c.obj"), "C:\\scenes\\");

    ModelStaging missing;
    startStaging(missing);
    // A missing .obj is reported and the load returns with the staging untouched, unlike a missing
    // library, which ends the program.
    EXPECT_EQ(stderrOf([&] { loadObj(dir.path() + "/none.obj", missing); }), "Error opening .obj file\n");
    EXPECT_EQ(missing.materials.size(), 1u);
    EXPECT_TRUE(missing.vertices.empty());
}

TEST(ObjLoaderDeathTest, MissingMtlFileIsFatal) {
    TempDir dir;
    const std::string obj = dir.write("thing.obj", "mtllib absent.mtl\nv 0 0 0\n");
    // The block runs in a child process and so builds its own staging. Should loadObj return, the
    // extra line and the missing exit code 1 would both fail the test.
    EXPECT_EXIT(
        {
            ModelStaging s;
            startStaging(s);
            loadObj(obj, s);
            std::fprintf(stderr, "still running\n");
        },
        testing::ExitedWithCode(1), "^Error opening \\.mtl file\n$");
}
