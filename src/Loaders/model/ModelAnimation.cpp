/*
 * Builds a model's key frames by sampling one animation at a series of times. buildModelAnimation
 * chooses the animation and its tracks, stages materials and faces once, then poses all mesh
 * instances anew for each frame and copies the staging data into it. Faces refer to vertices by
 * position in the combined list, so stageFaces and the posing loop must walk the same instances in
 * the same order. A model without animations takes the same path with no tracks.
 */
#include "Loaders/model/ModelAnimation.h"

#include <assimp/scene.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "Loaders/LoadProgress.h"
#include "Loaders/MaterialFinalization.h"
#include "Loaders/ModelStaging.h"
#include "Loaders/model/GltfTracks.h"
#include "Loaders/model/MaterialMapping.h"
#include "Loaders/model/MeshInstances.h"
#include "Loaders/model/MeshPosing.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/NodeAnimation.h"
#include "Loaders/model/SampleTimes.h"
#include "Loaders/model/UpAxis.h"
#include "Utils/CUDAUtil.h"

namespace {

// The materials, finalised, with their names in the staging map.
void stageMaterials(const aiScene& scene, ModelStaging& staging) {
    staging.materials = modelMaterials(scene);
    for (unsigned i = 0; i < staging.materials.size(); ++i) {
        // Names are unique in this table, so emplace drops none of its entries.
        staging.materialIndex.emplace(staging.materials[i].name, i);
        finalizeMaterial(staging.materials[i]);
    }
}

void stageFaces(const aiScene& scene, const std::vector<MeshInstance>& instances, ModelStaging& staging) {
    int base = 0;
    for (const MeshInstance& instance : instances) {
        const aiMesh& mesh = *instance.mesh;
        // File material 2 is table entry 3; an index outside the file's list falls back to entry
        // 0, the default.
        const int material = mesh.mMaterialIndex < scene.mNumMaterials ? static_cast<int>(mesh.mMaterialIndex) + 1 : 0;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3 || face.mIndices == nullptr) continue;
            if (face.mIndices[0] >= mesh.mNumVertices || face.mIndices[1] >= mesh.mNumVertices ||
                face.mIndices[2] >= mesh.mNumVertices)
                continue;
            Face out;
            out.material = material;
            // Mesh indices start at 0 for each instance, so the base shifts them: with 100
            // vertices before it, index 5 becomes 105.
            for (int c = 0; c < 3; ++c) out.corners[c] = {base + static_cast<int>(face.mIndices[c]), -1, -1};
            staging.faces.push_back(out);
        }
        // Advances by the full vertex count even when faces were skipped, because poseMesh appends
        // every vertex of the mesh.
        base += static_cast<int>(mesh.mNumVertices);
    }
}

// The chosen animation's keys: the file's own for glTF, whose interpolation modes and tangents
// the import library drops; otherwise the library's.
AnimationTracks chosenTracks(const ModelFile& model, const aiAnimation& chosen) {
    const aiScene& scene = model.scene();
    if (model.isGltf())
        for (unsigned i = 0; i < scene.mNumAnimations; ++i)
            if (scene.mAnimations[i] == &chosen) {
                AnimationTracks fromFile;
                if (readGltfTracks(model.contents(), model.directory(), i, fromFile)) return fromFile;
                break;
            }
    return tracksOf(chosen);
}

}  // namespace

// Null with no error written means that nothing was asked for and the model stays still; null with
// an error means that the choice matched nothing. A name is tried before an index, so an animation
// called "1" wins over the one at index 1.
const aiAnimation* chooseAnimation(const aiScene& scene, const std::string& choice, const std::string& fileName,
                                   std::string* error) {
    if (scene.mNumAnimations == 0 || scene.mAnimations == nullptr) {
        if (!choice.empty()) *error = "Model " + fileName + " has no animation " + choice + ": it has no animations.";
        return nullptr;
    }
    if (choice.empty()) return scene.mAnimations[0];
    for (unsigned i = 0; i < scene.mNumAnimations; ++i)
        if (scene.mAnimations[i] != nullptr && choice == scene.mAnimations[i]->mName.C_Str()) return scene.mAnimations[i];
    unsigned index = 0;
    const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), index);
    // The whole text must be a number: "2x" stops early and "-1" does not parse as unsigned, so
    // both end in the error below.
    if (ec == std::errc() && end == choice.data() + choice.size() && index < scene.mNumAnimations)
        return scene.mAnimations[index];
    std::string names;
    for (unsigned i = 0; i < scene.mNumAnimations; ++i) {
        names += i == 0 ? "" : ", ";
        names += std::to_string(i) + " \"" + (scene.mAnimations[i] ? scene.mAnimations[i]->mName.C_Str() : "") + "\"";
    }
    *error = "Model " + fileName + " has no animation " + choice + " (it has " + names + ").";
    return nullptr;
}

bool buildModelAnimation(const ModelFile& model, const std::string& name, const ModelRequest& request,
                         KeyFrameAnimation& animation, std::string* error) {
    const aiScene& scene = model.scene();
    const aiAnimation* chosen = chooseAnimation(scene, request.animation, name, error);
    // The caller must pass an empty error string, since its content is what tells a failed choice
    // from a model without animations.
    if (chosen == nullptr && !error->empty()) return false;

    const AnimationTracks tracks = chosen != nullptr ? chosenTracks(model, *chosen) : AnimationTracks();
    const AnimationSpan span = animationSpan(tracks);
    const unsigned count = request.keyFrames > 0 ? request.keyFrames : defaultKeyFrameCount(span);
    const std::vector<MeshInstance> instances = meshInstances(scene);

    ModelStaging staging;
    stageMaterials(scene, staging);
    stageFaces(scene, instances, staging);
    // Tested before the old frames are deleted, so a failed build leaves `animation` as it was.
    if (staging.faces.empty()) {
        *error = "Model " + name + " has no triangles.";
        return false;
    }

    delete[] animation.frames;
    animation.frames = new KeyFrame[count];
    animation.frameCount = count;
    animation.time = 0.f;

    ScenePose pose(scene, chosen != nullptr ? &tracks : nullptr, uprightTransform(scene));
    LoadProgress progress("Sampled", KeyFrameAnimation::progressInterval);
    std::vector<aiVector3D> posed;
    for (unsigned k = 0; k < count; ++k) {
        const double time = sampleTime(span, k, count);
        // Must come before the poseMesh calls, which read the node transforms of this time from
        // the pose.
        pose.evaluate(time);
        // poseMesh appends, so without this the vertices of earlier frames would stay in front and
        // the face indices would point at them.
        posed.clear();
        for (const MeshInstance& instance : instances)
            poseMesh(*instance.mesh, *instance.node, pose, morphWeights(*instance.mesh, *instance.node, chosen != nullptr ? &tracks : nullptr, time),
                     posed);
        // Only the vertices are replaced per frame; the staged faces and materials serve all
        // frames.
        staging.vertices.clear();
        // A hostile transform can overflow; the grid build needs finite corners.
        for (const aiVector3D& p : posed)
            staging.vertices.push_back(make_float4(std::isfinite(p.x) ? p.x : 0.f, std::isfinite(p.y) ? p.y : 0.f,
                                                   std::isfinite(p.z) ? p.z : 0.f, 0.f));
        // Every key frame owns its lists until the scene is complete: the light may still append
        // to them, and compaction then shares the equal face lists.
        copyToKeyFrame(animation.frames[k], staging);
        progress(k + 1, count);
    }
    return true;
}
