// Feeds arbitrary bytes to the importer as a model file. Input after the marker "#bones#" (the
// last one) becomes the ".bones" companion file, so that external bone sections are reached too.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Fatal.h"
#include "quillon/Quillon.h"

namespace {

const char boneMarker[] = "#bones#";
// sizeof counts the terminating zero as well, so 8 - 1 leaves the 7 characters to look for.
constexpr std::size_t markerSize = sizeof(boneMarker) - 1;

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    // An empty input skips the write and leaves an empty file. A short write aborts, so the
    // importer never runs on a truncated copy of the input.
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

// Reads every array through the counts the scene reports, so that a count larger than its
// array shows up as an out-of-bounds read.
unsigned long long touch(const Quillon::Scene& scene)
{
    unsigned long long sum = scene.GetCRC() + scene.GetVersionInt() + std::strlen(scene.GetVersionString());
    for (unsigned i = 0; i < scene.GetMaterialCount(); ++i) {
        const Quillon::Material& m = scene.GetMaterials()[i];
        sum += std::strlen(m.GetName()) + std::strlen(m.GetDiffuseMap()) + std::strlen(m.GetGlowMap()) +
               std::strlen(m.GetModelFileName());
    }
    for (unsigned i = 0; i < scene.GetMeshCount(); ++i) {
        const Quillon::Mesh& mesh = scene.GetMeshes()[i];
        const Quillon::IndexSet& idx = mesh.GetIndices();
        // Each vector adds 0 or 1, not its value: a NaN compares unequal to zero and so counts as
        // 1 in the original and in its copy alike.
        for (unsigned k = 0; k < mesh.GetPointCount(); ++k)
            sum += static_cast<unsigned long long>(mesh.GetPoints()[k].z != 0.0f);
        for (unsigned k = 0; k < mesh.GetNormalCount(); ++k)
            sum += static_cast<unsigned long long>(mesh.GetNormals()[k].z != 0.0f);
        for (unsigned k = 0; k < mesh.GetBinormalCount(); ++k)
            sum += static_cast<unsigned long long>(mesh.GetBinormals()[k].z != 0.0f);
        for (unsigned k = 0; k < mesh.GetTangentCount(); ++k)
            sum += static_cast<unsigned long long>(mesh.GetTangents()[k].z != 0.0f);
        for (unsigned k = 0; k < idx.GetPointIndexCount(); ++k)
            sum += idx.GetPointIndices()[k];
        for (unsigned k = 0; k < idx.GetNormalIndexCount(); ++k)
            sum += idx.GetNormalIndices()[k];
        // Texture coordinates are nested: each set has its own count of coordinates and its own
        // count of indices.
        for (unsigned s = 0; s < mesh.GetTexCoordSetCount(); ++s) {
            for (unsigned k = 0; k < mesh.GetTexCoordCount()[s]; ++k)
                sum += static_cast<unsigned long long>(mesh.GetTexCoords()[s][k].y != 0.0f);
            for (unsigned k = 0; k < idx.GetTexCoordIndexCounts()[s]; ++k)
                sum += idx.GetTexCoordIndices()[s][k];
        }
        if (idx.GetPointIndexCount() != mesh.GetVertexCount())
            std::abort();
    }
    for (unsigned i = 0; i < scene.GetBoneCount(); ++i) {
        const Quillon::Bone& b = scene.GetBones()[i];
        for (unsigned k = 0; k < b.GetParentCount(); ++k)
            sum += b.GetParent(k);
        for (unsigned k = 0; k < b.GetChildCount(); ++k)
            sum += b.GetChild(k);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The process id keeps fuzzing processes that run side by side from overwriting each other's
    // files; within one process, each input reuses the same two paths.
    static const std::string path = "/tmp/quillon-fuzz-" + std::to_string(getpid()) + ".qlnx";
    static const std::string bonePath = path + ".bones";

    std::size_t modelSize = size;
    // Here `at` is the end of a candidate marker, moving backwards so that the last marker wins.
    // In a 20-byte input with the marker at bytes 8 to 14, the match comes at 15: the model is 8
    // bytes and the bones are the 5 from byte 15 on.
    for (std::size_t at = size; at >= markerSize; --at)
        if (std::memcmp(data + at - markerSize, boneMarker, markerSize) == 0) {
            modelSize = at - markerSize;
            break;
        }
    writeFile(path, data, modelSize);
    // A match puts modelSize at least 7 below size, so equality means no marker. The companion
    // file left by an earlier input must then go, or it would influence this one.
    if (modelSize < size)
        writeFile(bonePath, data + modelSize + markerSize, size - modelSize - markerSize);
    else
        std::remove(bonePath.c_str());

    try {
        Quillon::Importer importer;
        bool loaded = false;
        Quillon::Scene* scene = importer.Load(path.c_str(), &loaded, 0);
        // Refusal is expected as a FatalError, so a normal return without a loaded scene counts as
        // a failure.
        if (!loaded || scene == nullptr)
            std::abort();
        // The copy must give the same sum as the original. It is destroyed at the end of the
        // block, after DeleteAll has run on the original, so it must not depend on the original's
        // arrays.
        const Quillon::Scene copy(*scene);
        if (touch(*scene) != touch(copy))
            std::abort();
        if (!importer.DeleteAll(scene))
            std::abort();
    } catch (const Quillon::detail::FatalError&) {
        // A rejected file: the importer and the partly read scene are gone, nothing may leak.
    }
    return 0;
}
