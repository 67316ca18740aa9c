#include "Control/Algorithm/cpu/BuildBoxes.h"

#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"

namespace {

struct Published {
    BuildBoxes boxes;
    unsigned long long topCells = 0, leafCells = 0, faces = 0, vertices = 0;  // the bindings they came from
};
Published published[2];

template <int N> unsigned long long vertexBinding() {
    return N == 0 ? tex0TriangleVertices.binding : tex1TriangleVertices.binding;
}

}  // namespace

template <int N> void publishBuildBoxes(const BuildBoxes& boxes) {
    published[N] = Published{boxes, texTopLevelCells.binding, texLeafCells.binding, texFaces.binding, vertexBinding<N>()};
    published[1 - N] = Published{};
}

template <int N> BuildBoxes boundBuildBoxes() {
    const Published& p = published[N];
    if (p.topCells != texTopLevelCells.binding || p.leafCells != texLeafCells.binding || p.faces != texFaces.binding ||
        p.vertices != vertexBinding<N>())
        return BuildBoxes{};
    return p.boxes;
}

template void publishBuildBoxes<0>(const BuildBoxes&);
template void publishBuildBoxes<1>(const BuildBoxes&);
template BuildBoxes boundBuildBoxes<0>();
template BuildBoxes boundBuildBoxes<1>();
