// Writes the rich test model to the file named on the command line and prints its summary
// from the description it wrote. The installed-library check (scripts/check-install) reads
// the file with examples/quillon-summary and compares that program's summary with this one.
#include <cstdio>
#include <string>

#include "QlnxWriter.h"

namespace {

// The importer's rule: the first material of that name, else material 0.
unsigned materialIndex(const qlnx::Model& model, const std::string& name)
{
    for (unsigned i = 0; i < model.materials.size(); ++i)
        if (model.materials[i].name == name)
            return i;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlnx_write_sample FILE.qlnx\n");
        return 2;
    }
    const qlnx::Model model = qlnx::richModel();
    qlnx::writeModel(argv[1], model);

    std::printf("version %u\n", model.version);
    for (const qlnx::Material& m : model.materials)
        std::printf("material %s diffuse %g %g %g\n", m.name.c_str(), m.diffuse[0], m.diffuse[1], m.diffuse[2]);
    for (const qlnx::Mesh& m : model.meshes) {
        std::printf("mesh %s material %u triangles %zu points %zu normals %zu sets %zu translation %g %g %g\n",
                    m.name.c_str(), materialIndex(model, m.materialName), m.triangles.size(), m.points.size(),
                    m.normals.size(), m.texCoordSets.size(), m.transform[12], m.transform[13], m.transform[14]);
        if (m.triangles.empty())
            continue;
        const qlnx::Corners& last = m.triangles.back().points;
        std::printf("mesh %s last triangle %u %u %u\n", m.name.c_str(), last[0], last[1], last[2]);
    }
    for (const qlnx::Bone& b : model.bones)
        std::printf("bone %s parents %zu children %zu\n", b.name.c_str(), b.parents.size(), b.children.size());
    return 0;
}
