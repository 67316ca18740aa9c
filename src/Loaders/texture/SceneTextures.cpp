#include "Loaders/texture/SceneTextures.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace {

// A file and how it wraps: materials that name one file with both wraps need two images.
using ImageKey = std::pair<std::string, TextureWrap>;

// Everything the materials of all key frames ask of one file, in the order first named.
struct MapRequest {
    std::string file;
    std::vector<TextureWrap> wraps;
    std::vector<std::string> materials;  // names, for the warning
};

template <typename T>
void addOnce(std::vector<T>& list, const T& value) {
    for (const T& present : list)
        if (present == value) return;
    list.push_back(value);
}

std::vector<MapRequest> requestsOf(const KeyFrameAnimation& animation) {
    std::vector<MapRequest> requests;
    std::map<std::string, std::size_t> position;
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        const KeyFrame& frame = animation.frames[k];
        for (unsigned m = 0; m < frame.materialCount; ++m) {
            const Material& material = frame.materials[m];
            if (material.diffuseMap.empty()) continue;
            const auto [at, fresh] = position.emplace(material.diffuseMap, requests.size());
            if (fresh) requests.push_back(MapRequest{material.diffuseMap, {}, {}});
            MapRequest& request = requests[at->second];
            addOnce(request.wraps, material.diffuseMapWrap);
            addOnce(request.materials, material.name);
        }
    }
    return requests;
}

void warnUnusable(const MapRequest& request, const std::string& why) {
    std::string materials;
    for (const std::string& name : request.materials) materials += (materials.empty() ? "\"" : ", \"") + name + "\"";
    const bool several = request.materials.size() > 1;
    // The form of the model importer's texture warnings.
    std::fprintf(stderr, "warning: texture %s of material%s %s cannot be used (%s); the material%s flat colour\n",
                 request.file.c_str(), several ? "s" : "", materials.c_str(), why.c_str(),
                 several ? "s keep their" : " keeps its");
    std::fflush(stderr);
}

}  // namespace

void attachDiffuseTextures(KeyFrameAnimation& animation, const TextureFileReader& read, std::size_t texelBudget) {
    animation.textures.clear();
    std::map<ImageKey, int> imageOf;
    std::size_t texels = 0;
    for (const MapRequest& request : requestsOf(animation)) {
        TextureImage image;
        std::string why;
        if (!read(request.file, image, why)) {
            warnUnusable(request, why);
            continue;
        }
        // Every wrap is an image of its own on the device, so each one counts.
        const std::size_t needed = image.texels.size() * request.wraps.size();
        if (needed > texelBudget - texels) {
            warnUnusable(request, "the scene's images would hold more than " + std::to_string(texelBudget) + " texels");
            continue;
        }
        texels += needed;
        image.name = request.file;
        for (std::size_t w = 0; w < request.wraps.size(); ++w) {
            imageOf[{request.file, request.wraps[w]}] = static_cast<int>(animation.textures.size());
            // The last wrap takes the decoded texels, the others a copy.
            if (w + 1 < request.wraps.size()) animation.textures.push_back(image);
            else animation.textures.push_back(std::move(image));
            animation.textures.back().wrapS = animation.textures.back().wrapT = request.wraps[w];
        }
    }
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        KeyFrame& frame = animation.frames[k];
        for (unsigned m = 0; m < frame.materialCount; ++m) {
            Material& material = frame.materials[m];
            const auto found = imageOf.find({material.diffuseMap, material.diffuseMapWrap});
            material.diffuseTexture = found == imageOf.end() ? -1 : found->second;
        }
    }
}
