#pragma once

#include "quillon/Export.h"

namespace Quillon {

class QUILLON_API Float2 {
public:
    Float2() : x(0.0f), y(0.0f) {}
    Float2(float aX, float aY) : x(aX), y(aY) {}
    float x, y;
};

class QUILLON_API Float3 {
public:
    Float3() : x(0.0f), y(0.0f), z(0.0f) {}
    Float3(float aX, float aY, float aZ) : x(aX), y(aY), z(aZ) {}
    float x, y, z;
};

class QUILLON_API Float4 {
public:
    Float4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Float4(float aX, float aY, float aZ, float aW) : x(aX), y(aY), z(aZ), w(aW) {}
    float x, y, z, w;
};

class QUILLON_API Quaternion {
public:
    Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Quaternion(float aX, float aY, float aZ, float aW) : x(aX), y(aY), z(aZ), w(aW) {}
    float x, y, z, w;
};

// Colours default to opaque black.
class QUILLON_API ColorF {
public:
    ColorF() : r(0.0f), g(0.0f), b(0.0f), a(1.0f) {}
    ColorF(float aR, float aG, float aB, float aA) : r(aR), g(aG), b(aB), a(aA) {}
    float r, g, b, a;
};

// A 4x4 matrix stored column after column: element 4c + r is row r of column c, so elements
// 12, 13 and 14 hold the translation.
class QUILLON_API Float16 {
public:
    Float16() : m() {}
    float m[16];
};

static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Float4) == 16, "packed value types");
static_assert(sizeof(Quaternion) == 16 && sizeof(ColorF) == 16 && sizeof(Float16) == 64, "packed value types");

} // namespace Quillon
