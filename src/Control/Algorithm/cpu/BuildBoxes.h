#pragma once
// cpu backend: the boxes a host build leaves behind, for traversal. A packet culls a cell's
// triangles with their boxes before it fetches their corners, and skips the part of a top
// cell its triangles do not reach. The boxes count only while the tables they were made from
// are still bound: the same bindings of the top cells, the leaf cells, the faces and the built
// instance's vertices (any later build, blend or binding of a grid changes one of them).

// A triangle as the build read it, in one cache line: its corners as the faces and vertices
// give them (x, y, z each), then their box. Traversal culls with the box and tests the corners
// without going through the face and vertex tables again.
struct alignas(64) TriangleRecord {
    float corners[9];
    float lower[3], upper[3];
    float unused;
};

// Cell boxes as lower x, y, z, -, upper x, y, z, - each.
struct BuildBoxes {
    const TriangleRecord* triangles = nullptr;  // [triangle]
    // [top cell id] where the cell's triangles lie within it: the union of their boxes,
    // clipped to the cell widened by a hundredth of its size; empty for an empty cell.
    const float* topCells = nullptr;
};

// After a host build of instance N has bound its grid.
template <int N> void publishBuildBoxes(const BuildBoxes& boxes);

// The boxes for tracing instance N's triangles through the bound grid, or none.
template <int N> BuildBoxes boundBuildBoxes();
