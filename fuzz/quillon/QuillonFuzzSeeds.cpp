// Writes the seed corpus of the importer's fuzz target into the folder given as argument.

#include <cstdio>
#include <string>
#include <vector>

#include "Quillon/QlnxWriter.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    qlnx::Model rich = qlnx::richModel();
    qlnx::writeFile(folder + "/rich.qlnx", qlnx::modelBytes(rich));

    // External bones: model, marker, bone section in one input.
    rich.externalBones = true;
    std::vector<std::uint8_t> joined = qlnx::modelBytes(rich);
    const std::string marker = "#bones#";
    joined.insert(joined.end(), marker.begin(), marker.end());
    const std::vector<std::uint8_t> bones = qlnx::boneBytes(rich);
    joined.insert(joined.end(), bones.begin(), bones.end());
    qlnx::writeFile(folder + "/external.qlnx", joined);

    // No materials: the mesh section comes early, where small mutations reach it.
    qlnx::Model small = qlnx::richModel();
    small.materials.clear();
    qlnx::writeFile(folder + "/small.qlnx", qlnx::modelBytes(small));

    qlnx::writeFile(folder + "/empty.qlnx", qlnx::modelBytes(qlnx::Model{}));
    return 0;
}
