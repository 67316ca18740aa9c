/*
 * Turns imported materials into the renderer's material table. modelMaterials puts the default
 * entry first and runs materialFrom on each material present in the file, giving every result a
 * unique name. materialFrom reads properties through readColor and readFloat, which leave their
 * output untouched on failure, so a missing or non-finite property keeps the value already there.
 */
#include "Loaders/model/MaterialMapping.h"

#include <cmath>
#include <string>
#include <unordered_set>

namespace {

bool readColor(const aiMaterial& material, const char* key, unsigned type, unsigned index, vec3f& out) {
    aiColor4D color;
    if (material.Get(key, type, index, color) != aiReturn_SUCCESS) return false;
    if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b)) return false;
    out = vec3f(color.r, color.g, color.b);
    return true;
}

bool readFloat(const aiMaterial& material, const char* key, unsigned type, unsigned index, float& out) {
    float value;
    if (material.Get(key, type, index, value) != aiReturn_SUCCESS || !std::isfinite(value)) return false;
    out = value;
    return true;
}

vec3f nonNegative(const vec3f& c) { return vec3f(c.x > 0.f ? c.x : 0.f, c.y > 0.f ? c.y : 0.f, c.z > 0.f ? c.z : 0.f); }

}  // namespace

Material materialFrom(const aiMaterial& source) {
    Material m;
    aiString name;
    if (source.Get(AI_MATKEY_NAME, name) == aiReturn_SUCCESS) m.name = name.C_Str();
    // The base colour is tried only when the diffuse read fails, and the grey only when both do.
    if (!readColor(source, AI_MATKEY_COLOR_DIFFUSE, m.diffuse) && !readColor(source, AI_MATKEY_BASE_COLOR, m.diffuse))
        m.diffuse = vec3f(0.9774f, 0.9774f, 0.9774f);
    if (readColor(source, AI_MATKEY_COLOR_SPECULAR, m.specular)) {
        float strength;
        // A negative or missing strength leaves the colour unscaled; strength 0.5 halves it.
        if (readFloat(source, AI_MATKEY_SHININESS_STRENGTH, strength) && strength >= 0.f) m.specular *= strength;
    }
    float shininess;
    if (readFloat(source, AI_MATKEY_SHININESS, shininess) && shininess >= 0.f) m.specularExponent = shininess;
    if (readColor(source, AI_MATKEY_COLOR_EMISSIVE, m.emission)) {
        float intensity;
        if (readFloat(source, AI_MATKEY_EMISSIVE_INTENSITY, intensity) && intensity >= 0.f) m.emission *= intensity;
    }
    // Clamping comes last and works per channel, so one negative channel becomes 0 without
    // changing the others.
    m.diffuse = nonNegative(m.diffuse);
    m.specular = nonNegative(m.specular);
    m.emission = nonNegative(m.emission);
    return m;
}

std::vector<Material> modelMaterials(const aiScene& scene) {
    std::vector<Material> materials(1);
    materials[0].name = "Default";
    materials[0].diffuse = vec3f(0.9774f, 0.9774f, 0.9774f);
    materials[0].ambient = vec3f(0.2f, 0.2f, 0.2f);
    // Seeding the set makes a file material called "Default" become "Default_duplicate". Three
    // materials called "Red" end as "Red", "Red_duplicate" and "Red_duplicate_duplicate".
    std::unordered_set<std::string> names{"Default"};
    for (unsigned i = 0; i < scene.mNumMaterials && scene.mMaterials != nullptr; ++i) {
        // A null entry still takes a slot, as a copy of the default, because faces find their
        // material at file index + 1.
        Material m = scene.mMaterials[i] != nullptr ? materialFrom(*scene.mMaterials[i]) : materials[0];
        if (m.name.empty() || scene.mMaterials[i] == nullptr) m.name = "material" + std::to_string(i);
        while (names.count(m.name) != 0) m.name += "_duplicate";
        names.insert(m.name);
        materials.push_back(m);
    }
    return materials;
}
