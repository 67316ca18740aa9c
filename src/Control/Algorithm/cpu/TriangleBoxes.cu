#include "Control/Algorithm/cpu/TriangleBoxes.h"

#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"

namespace {

struct Published {
    const float* boxes = nullptr;
    unsigned long long leafCells = 0, faces = 0, vertices = 0;  // the bindings they came from
};
Published published[2];

template <int N> unsigned long long vertexBinding() {
    return N == 0 ? tex0TriangleVertices.binding : tex1TriangleVertices.binding;
}

}  // namespace

template <int N> void publishTriangleBoxes(const float* boxes) {
    published[N] = Published{boxes, texLeafCells.binding, texFaces.binding, vertexBinding<N>()};
    published[1 - N] = Published{};
}

template <int N> const float* boundTriangleBoxes() {
    const Published& p = published[N];
    if (p.leafCells != texLeafCells.binding || p.faces != texFaces.binding || p.vertices != vertexBinding<N>())
        return nullptr;
    return p.boxes;
}

template void publishTriangleBoxes<0>(const float*);
template void publishTriangleBoxes<1>(const float*);
template const float* boundTriangleBoxes<0>();
template const float* boundTriangleBoxes<1>();
