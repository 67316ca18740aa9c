#include "Loaders/model/UpAxis.h"

#include <assimp/metadata.h>

#include <cstdint>

aiMatrix4x4 uprightTransform(int upAxis, int upSign) {
    const float s = upSign < 0 ? -1.f : 1.f;
    switch (upAxis) {
    case 0:  // x up: a quarter turn about z takes s*x to +y
        return aiMatrix4x4(0.f, -s, 0.f, 0.f, s, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f);
    case 2:  // z up: a quarter turn about x takes s*z to +y
        return aiMatrix4x4(1.f, 0.f, 0.f, 0.f, 0.f, 0.f, s, 0.f, 0.f, -s, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f);
    case 1:
        if (s < 0.f) return aiMatrix4x4(1.f, 0.f, 0.f, 0.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f);
        return aiMatrix4x4();
    default:
        return aiMatrix4x4();
    }
}

aiMatrix4x4 uprightTransform(const aiScene& scene) {
    if (scene.mMetaData == nullptr) return aiMatrix4x4();
    int32_t axis = 1, sign = 1;
    if (!scene.mMetaData->Get("UpAxis", axis)) return aiMatrix4x4();
    if (!scene.mMetaData->Get("UpAxisSign", sign)) sign = 1;
    return uprightTransform(axis, sign);
}
