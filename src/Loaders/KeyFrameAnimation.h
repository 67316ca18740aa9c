#pragma once
// Host scene records: one key frame per model file, and the animation that holds them.
// Included by device-side files: keep it C++17.

#include <string>
#include <vector>

#include "Core/Algebra.h"
#include "Device/api/VectorTypes.h"
#include "Loaders/texture/TextureImage.h"

// One corner of a triangle: 0-based indices, -1 where the texture coordinate or normal is absent.
struct FaceCorner {
    int vertex;
    int texCoord;
    int normal;
};

// One triangle: its material index and three corners (ten signed 32-bit fields).
struct Face {
    int material;
    FaceCorner corners[3];
};
static_assert(sizeof(Face) == 40, "Face is ten 32-bit fields");

struct Material {
    std::string name;
    vec3f diffuse;
    vec3f specular;
    vec3f ambient;
    vec3f emission;
    float specularExponent = 1.f;
    float refractionIndex = 1.f;
    // The base-colour image (an index into KeyFrameAnimation::textures) that multiplies the
    // diffuse colour at the hit point, or -1.
    int diffuseTexture = -1;
    // The image file an MTL library names for the diffuse colour (from the library's folder),
    // or empty; it becomes a diffuseTexture only in a scene that turns textures on.
    std::string diffuseMap;
    TextureWrap diffuseMapWrap = TextureWrap::repeat;
};

// Vertices and normals are 16-byte records (x, y, z, unused) copied to the device unchanged.
// Every array is owned, holds exactly its capacity, and is null while its count is 0.
class KeyFrame {
public:
    unsigned vertexCount = 0;
    unsigned normalCount = 0;
    unsigned faceCount = 0;
    unsigned materialCount = 0;
    unsigned texCoordCount = 0;
    unsigned vertexCapacity = 0;
    unsigned normalCapacity = 0;
    unsigned faceCapacity = 0;
    unsigned materialCapacity = 0;
    unsigned texCoordCapacity = 0;
    float4* vertices = nullptr;
    float4* normals = nullptr;
    Face* faces = nullptr;
    Material* materials = nullptr;
    float2* texCoords = nullptr;
    // The faces belong to another key frame of the animation (identical lists are kept once).
    bool facesShared = false;

    KeyFrame() = default;
    ~KeyFrame();
    KeyFrame(const KeyFrame&) = delete;
    KeyFrame& operator=(const KeyFrame&) = delete;
    KeyFrame(KeyFrame&& other) noexcept;
    KeyFrame& operator=(KeyFrame&& other) noexcept;

    // Loads one model file (".obj" or ".qlnx") into this key frame. False, after a message naming
    // the file, when it cannot be read (missing, unreadable, a directory); the key frame is then
    // left as it was. An unknown extension is reported and leaves the key frame empty.
    bool loadModel(const std::string& fileName);

    // Each returns the index of the new element; the fourth float of vertices and normals is 0.
    unsigned appendVertex(float x, float y, float z);
    unsigned appendNormal(float x, float y, float z);
    unsigned appendFace(const Face& face);
    unsigned appendMaterial(const Material& material);

    // Frees every array and zeroes the counts.
    void clear();
};

class KeyFrameAnimation {
public:
    unsigned frameCount = 0;
    KeyFrame* frames = nullptr;  // owned, frameCount long
    float time = 0.f;            // in key frames
    float step = 0.8f;           // clock increment per rendered frame
    // The images the materials' diffuseTexture indices name; texture coordinates are key
    // frame 0's (they do not change between key frames).
    std::vector<TextureImage> textures;
    // Seconds between the progress lines of a long loadKeyFrames (console log).
    static inline double progressInterval = 1.0;

    KeyFrameAnimation() = default;
    ~KeyFrameAnimation();
    KeyFrameAnimation(const KeyFrameAnimation&) = delete;
    KeyFrameAnimation& operator=(const KeyFrameAnimation&) = delete;

    // Replaces the key frames with `count` frames loaded from prefix + zero-padded index + suffix.
    // False, after a message naming the file, when a key frame cannot be read or has another
    // face count than key frame 0 (the device blends faces by index); no key frames are kept then.
    bool loadKeyFrames(const std::string& prefix, const std::string& suffix, unsigned count);
    // Once loading is complete: every key frame whose face list equals the first one's uses the
    // first one's array instead of its own, and vertex and face arrays shrink to their counts.
    void compact();

    // The animation clock (defined with the engine).
    void advance();
    unsigned nextFrameIndex() const;
    float interpolationWeight() const;
};
