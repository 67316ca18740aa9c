#pragma once
// The area light on the device: dcLightSource holds the 60 bytes of the host record
// LightSource (five vec3f, same order). Constant memory cannot hold a type with a
// non-empty constructor, so the symbol is a plain mirror of the same layout.

#include "Core/Algebra.h"
#include "Device/api/Device.h"
#include "Device/api/Qualifiers.h"
#include "Device/api/VectorTypes.h"
#include "Primitive/LightSource.h"

struct LightSourceRecord {
    float3 position;
    float3 normal;
    float3 intensity;
    float3 edge1;
    float3 edge2;
};
static_assert(sizeof(LightSourceRecord) == sizeof(LightSource), "the light travels as raw bytes");

extern VELKOR_CONSTANT LightSourceRecord dcLightSource;

// Copies the host record's 60 bytes to dcLightSource (blocking).
void uploadLightSource(const LightSource& light);

VELKOR_HOST_DEVICE inline vec3f toVec3f(const float3& v) { return vec3f(v.x, v.y, v.z); }

// The light as the kernels read it.
VELKOR_DEVICE inline LightSource deviceLightSource() {
    LightSource light;
    light.position = toVec3f(dcLightSource.position);
    light.normal = toVec3f(dcLightSource.normal);
    light.intensity = toVec3f(dcLightSource.intensity);
    light.edge1 = toVec3f(dcLightSource.edge1);
    light.edge2 = toVec3f(dcLightSource.edge2);
    return light;
}
