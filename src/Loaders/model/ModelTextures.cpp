/*
 * Finds the base-colour image of each material of an imported model, decodes it and hands the
 * renderer a list of images with a per-material index into it. readModelTextures works in two
 * passes: it first groups the materials by the image they name, then decodes each group's image
 * and stores one copy per pair of wrap modes, within a texel budget. A material whose image fails
 * at some step keeps index -1 and its flat colour, and the reason goes into a capped list of
 * warnings. modelTexCoords runs afterwards, because it needs the image indices and coordinate sets
 * found here to choose each mesh's coordinates.
 */
#include "Loaders/model/ModelTextures.h"

#include <assimp/material.h>
#include <assimp/texture.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Loaders/model/TexturePaths.h"
#include "Loaders/texture/TextureDecoding.h"

namespace {

// What a material says about its base-colour image.
struct TextureReference {
    std::string file;  // as the material names it: a path, or "*N" for an embedded image
    aiTextureMapping mapping = aiTextureMapping_UV;
    // Set 0 and the wrap modes below are starting values that stand when the material does not
    // state its own.
    unsigned set = 0;
    aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
};

// glTF's base colour comes as both the diffuse and the base colour texture; other formats give
// the diffuse one.
bool baseColorReference(const aiMaterial& material, TextureReference& reference) {
    // The order decides: the base colour texture is tried only when the diffuse one is missing or
    // cannot be read. Only the first texture of a type is looked at, so further layers are
    // ignored.
    for (const aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR}) {
        if (material.GetTextureCount(type) == 0) continue;
        aiString file;
        if (material.GetTexture(type, 0, &file, &reference.mapping, &reference.set, nullptr, nullptr,
                                reference.modes) != aiReturn_SUCCESS)
            continue;
        reference.file = file.C_Str();
        return true;
    }
    return false;
}

TextureWrap wrapOf(aiTextureMapMode mode) {
    switch (mode) {
        case aiTextureMapMode_Clamp: return TextureWrap::clampToEdge;
        case aiTextureMapMode_Mirror: return TextureWrap::mirroredRepeat;
        // A decal shows the surface's own colour beyond the image; its edge is the nearest match.
        case aiTextureMapMode_Decal: return TextureWrap::clampToEdge;
        // Plain wrapping and any mode not listed above repeat the image.
        default: return TextureWrap::repeat;
    }
}

// The embedded image `file` names: "*N", or (FBX) the file name an embedded image was stored
// under. -1 when there is none.
int embeddedIndex(const aiScene& scene, const std::string& file) {
    if (scene.mTextures == nullptr) return -1;
    if (!file.empty() && file[0] == '*') {
        unsigned index = 0;
        const char* end = file.data() + file.size();
        // The digits must fill the rest of the name: "*3" gives 3, while "*" has no digits and
        // "*3a" stops before the end, so both give -1. Parsing into an unsigned also refuses a
        // minus sign.
        const auto [at, ec] = std::from_chars(file.data() + 1, end, index);
        if (ec != std::errc() || at != end || index >= scene.mNumTextures || scene.mTextures[index] == nullptr)
            return -1;
        return static_cast<int>(index);
    }
    // Only the last path component is compared, since the folders stored with the image may differ
    // from those in the material: "a/wood.png" finds an image stored as "b/wood.png". The first
    // match wins.
    const std::string name = std::filesystem::path(file).filename().string();
    if (name.empty()) return -1;
    for (unsigned i = 0; i < scene.mNumTextures; ++i) {
        const aiTexture* t = scene.mTextures[i];
        if (t != nullptr && t->mFilename.length > 0 &&
            std::filesystem::path(t->mFilename.C_Str()).filename().string() == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Handles both storage forms of an embedded image, encoded bytes and raw texels, and on failure
// puts the reason in `why`. The size limit checked here is for the raw form.
bool decodeEmbedded(const aiTexture& texture, TextureImage& image, std::string& why) {
    if (texture.pcData == nullptr || texture.mWidth == 0) {
        why = "the embedded image is empty";
        return false;
    }
    // Encoded bytes (PNG, JPEG): mWidth of them, and no height.
    if (texture.mHeight == 0)
        return decodeTextureImage(reinterpret_cast<const unsigned char*>(texture.pcData), texture.mWidth, image, why);
    // The limits are checked before the allocation below. The product is taken in std::size_t
    // because 32-bit factors can wrap: 65536 x 65536 would come out as 0.
    if (texture.mWidth > maxTextureSide || texture.mHeight > maxTextureSide ||
        std::size_t(texture.mWidth) * texture.mHeight > maxTextureTexels) {
        why = "its size " + std::to_string(texture.mWidth) + " x " + std::to_string(texture.mHeight) +
              " is beyond the limit of " + std::to_string(maxTextureSide) + " texels a side and " +
              std::to_string(maxTextureTexels) + " texels in all";
        return false;
    }
    image.width = texture.mWidth;
    image.height = texture.mHeight;
    image.texels.resize(std::size_t(texture.mWidth) * texture.mHeight);
    for (std::size_t i = 0; i < image.texels.size(); ++i) {
        const aiTexel& t = texture.pcData[i];
        // Red lands in the lowest byte and alpha in the highest: r, g, b, a of 1, 2, 3, 4 pack to
        // 0x04030201. The casts come before the shifts because a byte promotes to signed int,
        // which an alpha of 128 or more shifted by 24 would overflow.
        image.texels[i] = std::uint32_t(t.r) | std::uint32_t(t.g) << 8 | std::uint32_t(t.b) << 16 |
                          std::uint32_t(t.a) << 24;
    }
    return true;
}

// One image as several materials may name it: read and decoded once.
struct Source {
    std::string label;    // for messages: the file as named, or "embedded image N"
    int embedded = -1;    // index into the scene's images, or -1 for a file
    std::string path;     // the file found
    std::string problem;  // why it cannot be used, found before decoding
    // Wrap modes belong to the use, not to the image, so materials that wrap differently still
    // share one decoding.
    struct Use {
        std::size_t material;
        TextureWrap wrapS, wrapT;
    };
    std::vector<Use> uses;
};

// Collects the messages up to maxTextureWarnings lines and counts the rest. It keeps references to
// the model name and the list, so both must outlive it, and finish() has to come after the last
// cannotUse().
class Warnings {
public:
    Warnings(const std::string& model, std::vector<std::string>& lines) : model_(model), lines_(lines) {}
    // The line that counts the warnings left out.
    void finish() {
        // This line is added on top of the cap, so the list can hold one line more than
        // maxTextureWarnings.
        if (dropped_ > 0)
            lines_.push_back("warning: model " + model_ + ": " + std::to_string(dropped_) +
                             " more textures cannot be used; their materials keep their flat colour");
    }
    void cannotUse(const std::string& label, const std::vector<std::string>& materials, const std::string& why) {
        if (lines_.size() >= maxTextureWarnings) {
            ++dropped_;
            return;
        }
        const bool several = materials.size() > 1;
        std::string names;
        for (const std::string& m : materials) names += (names.empty() ? "" : ", ") + m;
        lines_.push_back("warning: model " + model_ + ": texture " + label + " of material" + (several ? "s " : " ") +
                         names + " cannot be used (" + why + "); the material" +
                         (several ? "s keep their" : " keeps its") + " flat colour");
    }

private:
    const std::string& model_;
    std::vector<std::string>& lines_;
    std::size_t dropped_ = 0;
};

// The mesh's index in the renderer's material table, where slot 0 is the default material and file
// material i sits at i + 1. An index beyond the file's materials falls back to slot 0.
int materialSlot(const aiScene& scene, const aiMesh& mesh) {
    return mesh.mMaterialIndex < scene.mNumMaterials ? static_cast<int>(mesh.mMaterialIndex) + 1 : 0;
}

// Why the material's meshes cannot read its image, or empty.
std::string texCoordProblem(const aiScene& scene, const std::vector<MeshInstance>& instances, std::size_t material,
                            const TextureReference& reference) {
    if (reference.mapping != aiTextureMapping_UV) return "it is projected, not placed by texture coordinates";
    // This must precede the loop, which uses the set number as an index into the mesh's fixed-size
    // array.
    if (reference.set >= AI_MAX_NUMBER_OF_TEXTURECOORDS)
        return "it names texture coordinate set " + std::to_string(reference.set) + ", which no mesh can have";
    // One mesh without the set rejects the image for the whole material, because the image index
    // is kept per material and not per mesh. A material that no mesh uses passes.
    for (const MeshInstance& instance : instances)
        if (materialSlot(scene, *instance.mesh) == static_cast<int>(material) &&
            instance.mesh->mTextureCoords[reference.set] == nullptr)
            return (instance.mesh->mName.length > 0 ? "mesh \"" + std::string(instance.mesh->mName.C_Str()) + "\""
                                                    : std::string("a mesh")) +
                   " has no texture coordinate set " + std::to_string(reference.set);
    return {};
}

}  // namespace

ModelTextures readModelTextures(const aiScene& scene, const std::vector<MeshInstance>& instances,
                                const std::vector<Material>& materials, const std::string& modelFolder,
                                const std::string& modelName) {
    ModelTextures result;
    // Both tables run parallel to `materials`. Slot 0 keeps -1, since the loop over the file's
    // materials starts at slot 1.
    result.materialImage.assign(materials.size(), -1);
    result.texCoordSet.assign(materials.size(), 0);
    Warnings warnings(modelName, result.warnings);

    // Every material's reference, gathered by the image it names.
    std::vector<Source> sources;
    std::vector<TextureReference> references(materials.size());
    for (unsigned i = 0; i < scene.mNumMaterials && scene.mMaterials != nullptr; ++i) {
        const std::size_t material = i + 1;
        TextureReference& reference = references[material];
        if (material >= materials.size() || scene.mMaterials[i] == nullptr ||
            !baseColorReference(*scene.mMaterials[i], reference))
            continue;
        Source found;
        // Embedded images are looked up first, so one stored under the same file name is preferred
        // to a file on disk.
        found.embedded = embeddedIndex(scene, reference.file);
        if (found.embedded >= 0) {
            found.label = "embedded image " + std::to_string(found.embedded);
        } else {
            found.label = reference.file.empty() ? "(unnamed)" : reference.file;
            // A problem found here does not end the material's turn: the source is still grouped,
            // so that materials naming the same bad image share one warning in the second pass.
            if (reference.file.empty()) found.problem = "it names no image";
            else if (reference.file[0] == '*') found.problem = "the model has no such embedded image";
            else if (resolveTexturePath(reference.file, modelFolder, found.path, found.problem)) {
                std::error_code ec;
                // Brings different spellings to one path, so that "x/../wood.png" and "wood.png"
                // count as the same image. If that fails, the path stays as it was resolved.
                const std::filesystem::path canonical = std::filesystem::weakly_canonical(found.path, ec);
                if (!ec) found.path = canonical.string();
            }
        }
        // Checked before grouping, so an image whose materials all fail here is never decoded.
        if (const std::string problem = texCoordProblem(scene, instances, material, reference); !problem.empty()) {
            warnings.cannotUse(found.label, {materials[material].name}, problem);
            continue;
        }
        // With an empty path the labels must agree too, otherwise unrelated names that led to no
        // file would merge, as they all have index -1 and no path.
        Source* source = nullptr;
        // The same image however the material spells it: the same embedded index or file.
        for (Source& s : sources)
            if (s.embedded == found.embedded && s.path == found.path && (!found.path.empty() || s.label == found.label))
                source = &s;
        // `found` is moved from here and must not be read afterwards. The pointer holds only for
        // this round, since the next emplace_back may move the elements.
        if (source == nullptr) source = &sources.emplace_back(std::move(found));
        source->uses.push_back({material, wrapOf(reference.modes[0]), wrapOf(reference.modes[1])});
        result.texCoordSet[material] = reference.set;
    }

    // Each image decoded once, kept once per pair of wrap modes, within the scene's budget.
    std::size_t keptTexels = 0, decodedTexels = 0;
    for (Source& source : sources) {
        auto namesOf = [&](const std::vector<Source::Use>& uses) {
            std::vector<std::string> names;
            for (const Source::Use& use : uses) names.push_back(materials[use.material].name);
            return names;
        };
        TextureImage decoded;
        std::string why = source.problem;
        // Decoding stops once twice the budget has been decoded: a file of many huge images
        // would otherwise keep the importer busy for nothing.
        if (why.empty() && decodedTexels >= 2 * maxSceneTextureTexels)
            why = "the model's other images took all the decoding time";
        const bool read = why.empty() && (source.embedded >= 0
                                              ? decodeEmbedded(*scene.mTextures[source.embedded], decoded, why)
                                              : loadTextureFile(source.path, decoded, why));
        if (!read) {
            warnings.cannotUse(source.label, namesOf(source.uses), why);
            continue;
        }
        // Added only after a successful decoding, so the last image let through can carry the
        // total past the limit tested above.
        decodedTexels += decoded.texels.size();
        decoded.name = source.embedded >= 0 ? modelName + " " + source.label : source.path;
        // Each round takes the uses that share the first one's wrap pair and leaves the others:
        // repeat, clamp, repeat becomes a round for the first and third, then one for the second.
        // The front use always matches itself, so the list shrinks and the loop ends.
        std::vector<Source::Use> pending = source.uses;
        while (!pending.empty()) {
            const TextureWrap s = pending.front().wrapS, t = pending.front().wrapT;
            std::vector<Source::Use> same, rest;
            for (const Source::Use& use : pending) (use.wrapS == s && use.wrapT == t ? same : rest).push_back(use);
            pending = std::move(rest);
            // Written as a subtraction, which cannot go below zero because keptTexels never passes
            // the budget. With a budget of 100 and 70 kept, an image of 40 is refused, yet a later
            // one of 20 still fits.
            if (decoded.texels.size() > maxSceneTextureTexels - keptTexels) {
                warnings.cannotUse(source.label, namesOf(same),
                                   "the model's images would hold more than " + std::to_string(maxSceneTextureTexels) +
                                       " texels in all");
                continue;
            }
            keptTexels += decoded.texels.size();
            TextureImage& image = result.images.emplace_back();
            image.name = decoded.name;
            image.width = decoded.width;
            image.height = decoded.height;
            // The texels are copied while other wrap pairs still wait for them and moved in the
            // last round.
            image.texels = pending.empty() ? std::move(decoded.texels) : decoded.texels;
            image.wrapS = s;
            image.wrapT = t;
            for (const Source::Use& use : same)
                result.materialImage[use.material] = static_cast<int>(result.images.size()) - 1;
        }
    }
    warnings.finish();
    return result;
}

// Returns two floats per vertex in the order of `instances`, or an empty list when no material has
// an image. Meshes without an image add their values too, so that the position in the list keeps
// matching the vertex.
std::vector<float> modelTexCoords(const aiScene& scene, const std::vector<MeshInstance>& instances,
                                  const ModelTextures& textures) {
    std::vector<float> uv;
    bool anyImage = false;
    for (int image : textures.materialImage) anyImage = anyImage || image >= 0;
    if (!anyImage) return uv;
    for (const MeshInstance& instance : instances) {
        const aiMesh& mesh = *instance.mesh;
        const std::size_t material = static_cast<std::size_t>(materialSlot(scene, mesh));
        const bool textured = material < textures.materialImage.size() && textures.materialImage[material] >= 0;
        // A coordinate set recorded for a material whose image later failed is ignored here, and
        // set 0 is used instead.
        const unsigned set = textured ? textures.texCoordSet[material] : 0;
        const aiVector3D* coords = set < AI_MAX_NUMBER_OF_TEXTURECOORDS ? mesh.mTextureCoords[set] : nullptr;
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            const float u = coords != nullptr ? coords[v].x : 0.f, w = coords != nullptr ? coords[v].y : 0.f;
            // Infinite or NaN coordinates become 0, so the list holds finite numbers only.
            uv.push_back(std::isfinite(u) ? u : 0.f);
            uv.push_back(std::isfinite(w) ? w : 0.f);
        }
    }
    return uv;
}
