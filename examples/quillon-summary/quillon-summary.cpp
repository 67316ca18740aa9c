// Reads a .qlnx file with the Quillon library and prints what it holds, one line per
// material, mesh and bone, in the form tests/Quillon/WriteSampleModel.cpp prints its model.
#include <cstdio>

#include <quillon/Quillon.h>

// The exit status tells a script what happened: 2 for a wrong argument count, 1 for a file that
// was not read, 0 once the summary is printed.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon-summary FILE.qlnx\n");
        return 2;
    }
    Quillon::Importer importer;
    bool loaded = false;
    const Quillon::Scene* scene = importer.Load(argv[1], &loaded);
    // Both the pointer and the flag must report success before the scene is touched. The importer
    // stays in scope until main returns, so it outlives every use of the scene below.
    if (scene == nullptr || !loaded) {
        std::fprintf(stderr, "quillon-summary: %s was not read\n", argv[1]);
        return 1;
    }

    std::printf("version %u\n", scene->GetVersionInt());
    for (unsigned i = 0; i < scene->GetMaterialCount(); ++i) {
        const Quillon::Material& m = scene->GetMaterials()[i];
        const Quillon::ColorF& d = m.GetDiffuseColor();
        std::printf("material %s diffuse %g %g %g\n", m.GetName(), d.r, d.g, d.b);
    }
    for (unsigned i = 0; i < scene->GetMeshCount(); ++i) {
        const Quillon::Mesh& m = scene->GetMeshes()[i];
        // The matrix is read as a flat array, with the translation in elements 12 to 14.
        const float* t = m.GetTransform().m;
        std::printf("mesh %s material %u triangles %u points %u normals %u sets %u translation %g %g %g\n",
                    m.GetName(), m.GetMaterialIndex(), m.GetTriangleCount(), m.GetPointCount(), m.GetNormalCount(),
                    m.GetTexCoordSetCount(), t[12], t[13], t[14]);
        // With no triangles, the unsigned 3 * (0 - 1) below would wrap round to a huge index.
        if (m.GetTriangleCount() == 0)
            continue;
        const unsigned* points = m.GetIndices().GetPointIndices();
        // Three indices per triangle: for 12 triangles this is 33, and entries 33, 34 and 35 are
        // printed.
        const unsigned last = 3 * (m.GetTriangleCount() - 1);
        std::printf("mesh %s last triangle %u %u %u\n", m.GetName(), points[last], points[last + 1], points[last + 2]);
    }
    for (unsigned i = 0; i < scene->GetBoneCount(); ++i) {
        const Quillon::Bone& b = scene->GetBones()[i];
        std::printf("bone %s parents %u children %u\n", b.GetName(), b.GetParentCount(), b.GetChildCount());
    }
    return 0;
}
