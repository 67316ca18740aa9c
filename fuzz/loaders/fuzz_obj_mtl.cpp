// OBJ and MTL text through the loaders: the input is an OBJ part, optionally followed by a
// line "%%" and an MTL part. Every staged face must index existing entries afterwards.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Loaders/LightSourceLoader.h"
#include "Loaders/MaterialFinalization.h"
#include "Loaders/ObjLoader.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inRange(int index, std::size_t count, bool optional) {
    return (optional && index == -1) || (index >= 0 && static_cast<std::size_t>(index) < count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find("\n%%\n");
    const std::string_view obj = input.substr(0, split);
    const std::string_view mtl = split == std::string_view::npos ? std::string_view() : input.substr(split + 4);
    // A short line limit now and then, so that cut lines are exercised too.
    const std::size_t maxLine = size > 0 && data[0] == 'x' ? 32 : LineReader::defaultMaxLineLength;

    ModelStaging staging;
    Material standard;
    standard.name = "Default";
    staging.materials.push_back(standard);
    staging.materialIndex.emplace("Default", 0u);

    LineReader objLines = LineReader::fromText(obj, maxLine);
    parseObj(objLines, staging);
    LineReader mtlLines = LineReader::fromText(mtl, maxLine);
    parseMtl(mtlLines, "fuzz.mtl", staging.materials, staging.materialIndex);
    addFlatNormals(staging);
    for (Material& m : staging.materials) finalizeMaterial(m);

    for (const Face& face : staging.faces) {
        check(inRange(face.material, staging.materials.size(), false));
        for (const FaceCorner& c : face.corners) {
            check(inRange(c.vertex, staging.vertices.size(), false));
            check(inRange(c.texCoord, staging.texCoords.size(), true));
            check(inRange(c.normal, staging.normals.size(), false));
        }
    }
    check(staging.materials.size() == staging.materialIndex.size());

    KeyFrame frame;
    copyToKeyFrame(frame, staging);
    LightSource light;
    deriveLightFromEmitters(light, frame);
    addLightGeometry(light, frame);
    check(frame.faceCount == staging.faces.size() + 2);
    return 0;
}
