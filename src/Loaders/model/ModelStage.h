#pragma once
// A stage for a model played on its own: a grey ground under its lowest point, an area light
// above, to the side and in front of it, and a camera at a three-quarter view from the front
// and a little above that frames the model tightly.

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/model/SceneFraming.h"
#include "Primitive/Camera.h"
#include "Primitive/LightSource.h"

struct Stage {
    Camera camera;
    LightSource light;
    // The ground: the parallelogram corner + a·edge1 + b·edge2, facing up (+y).
    vec3f groundCorner, groundEdge1, groundEdge2;
};

// The name of the ground's material, and its diffuse colour before finalisation.
constexpr const char* groundMaterialName = "stage";
constexpr float groundReflectance = 0.6f;

// The stage for a model whose key frames span `bounds` (up is +y), its camera framing them in
// an image of `aspect` = width / height.
Stage stageFor(const Bounds& bounds, float aspect);

// Appends the ground's two triangles, a normal and its finalised grey material to `frame`.
void addGround(const Stage& stage, KeyFrame& frame);
