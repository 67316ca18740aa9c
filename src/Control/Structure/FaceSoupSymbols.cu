// The geometry textures, defined once for the whole program.
#include "Control/Structure/FaceSoup.h"

VELKOR_CONSTANT device::Texture1D<float4> texFaces;
VELKOR_CONSTANT device::Texture1D<float4> tex0TriangleVertices;
VELKOR_CONSTANT device::Texture1D<float4> tex1TriangleVertices;
