#pragma once
// cpu backend: the triangle boxes a host build leaves behind, for traversal. A packet culls a
// cell's triangles with their boxes before it fetches their corners. The boxes count only
// while the tables they were made from are still bound: the same bindings of the leaf cells,
// the faces and the built instance's vertices (any later build, blend or binding of a grid
// changes one of them).

// After a host build of instance N has bound its grid: `boxes` holds the box of every triangle
// (lower x, y, z, -, upper x, y, z, -).
template <int N> void publishTriangleBoxes(const float* boxes);

// The boxes for tracing instance N's triangles through the bound grid, or null.
template <int N> const float* boundTriangleBoxes();
