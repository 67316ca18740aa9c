/*
 * Builds an animated room with a rug, a cloth, a bouncing ball and a twisting bar out of exactly
 * the requested number of triangles, and writes it as OBJ key frames with materials, camera, light
 * and configuration. Layout divides the triangle budget, its positions method computes the
 * vertices for a moment of the loop, and buildFaces connects them by index. Those two must go
 * through the parts in the same order. Faces are built once, from the undeformed shapes, and
 * shared by all key frames. writeScene validates its options first; plan and keyFrameGeometry
 * leave that to their caller.
 */
#include "SceneGenerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace scenegen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kMinRugTriangles = 16;

// The geometry is computed in double; rounding to float or to decimal text happens once, at the
// output.
struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The room: x across, y up, z towards the camera. Closed on all six sides.
constexpr double kRoomX0 = -4.0, kRoomX1 = 4.0;
// The camera and light texts in writeScene hold plain numbers that depend on this box: the camera
// stands at z 4.1, before the front wall at 4.5, and the light hangs at y 4.49, just under the
// ceiling at 4.5. Change them together with the room.
constexpr double kRoomY0 = 0.0, kRoomY1 = 4.5;
constexpr double kRoomZ0 = -4.5, kRoomZ1 = 4.5;

// A rectangle tessellated into nu x nv quads: origin + i/nu * u + j/nv * v.
struct Wall {
    // Each wall owns its border vertices, so neighbouring walls repeat the positions along their
    // common edge and may be divided differently. inward is the direction into the room that the
    // wall's triangles are turned to.
    const char* material;
    V3 origin, u, v, inward;
    unsigned nu = 1, nv = 1;
    // Grid points include both ends: 3 x 2 quads need 4 x 3 = 12 vertices and give 12 triangles.
    unsigned vertices() const { return (nu + 1) * (nv + 1); }
    unsigned triangles() const { return 2 * nu * nv; }
};

// Ball: a UV sphere of `segments` around and `rings` from pole to pole.
struct Ball {
    // The poles are single vertices and the seam is shared. With 8 segments and 4 rings there are
    // 3 circles of 8 plus 2 poles, 26 vertices, and two fans of 8 plus two bands of 16, 48
    // triangles.
    unsigned segments = 8, rings = 4;
    unsigned vertices() const { return 2 + (rings - 1) * segments; }
    unsigned triangles() const { return 2 * segments * (rings - 1); }
};

// Twisted bar: a square column, `perSide` points along each side of its cross-section,
// `levels` segments along its height, closed by two fans.
struct Bar {
    // The two extra vertices are the centres of the end caps. With perSide 1 and levels 4 there
    // are 5 rings of 4 plus 2, 22 vertices, and 32 side triangles plus 8 in the caps, 40 in all.
    unsigned perSide = 1, levels = 4;
    unsigned ringSize() const { return 4 * perSide; }
    unsigned vertices() const { return (levels + 1) * ringSize() + 2; }
    unsigned triangles() const { return 2 * ringSize() * levels + 2 * ringSize(); }
};

// Cloth hanging from its top edge: nx x ny quads.
struct Cloth {
    unsigned nx = 2, ny = 2;
    unsigned vertices() const { return (nx + 1) * (ny + 1); }
    unsigned triangles() const { return 2 * nx * ny; }
};

// Round rug on the floor: a fan of `segments` triangles. It takes the remainder of the
// triangle budget, so that the scene has exactly the count asked for.
struct Rug {
    // One centre vertex plus one rim vertex per segment; the rim closes on its first vertex, so no
    // position is repeated.
    unsigned segments = kMinRugTriangles;
    unsigned vertices() const { return segments + 1; }
    unsigned triangles() const { return segments; }
};

// Where the objects stand.
constexpr V3 kBallBase{1.8, 0.0, -0.8};
constexpr double kBallRadius = 0.55, kBallJump = 1.5;
constexpr V3 kBarBase{-2.0, 0.0, -1.4};
constexpr double kBarHalfSide = 0.24, kBarHeight = 2.8;
constexpr V3 kClothTopLeft{-1.1, 3.9, -3.4};
constexpr double kClothWidth = 2.2, kClothHeight = 2.8;
// The height of 0.004 puts the rug above the floor plane at y 0 instead of in it. It takes at
// least three decimals to show up in a written coordinate.
constexpr V3 kRugCentre{-0.3, 0.004, 0.6};
constexpr double kRugRadius = 1.25;

// Sizes are settled in the constructor and the vertex order follows from them: walls, rug, cloth,
// ball, bar. A new part has to be added to both counts, to positions and to buildFaces, at the
// same place in the last two, or the indices of the parts behind it point at wrong vertices.
class Layout {
public:
    std::vector<Wall> walls;
    Rug rug;
    Cloth cloth;
    Ball ball;
    Bar bar;

    explicit Layout(unsigned n);

    unsigned vertexCount() const {
        unsigned count = rug.vertices() + cloth.vertices() + ball.vertices() + bar.vertices();
        for (const Wall& w : walls) count += w.vertices();
        return count;
    }
    unsigned triangleCount() const {
        unsigned count = rug.triangles() + cloth.triangles() + ball.triangles() + bar.triangles();
        for (const Wall& w : walls) count += w.triangles();
        return count;
    }

    // Vertex positions at `phase` in [0, 1); `rest` gives the undeformed shapes that decide
    // the winding of every triangle.
    void positions(double phase, bool rest, std::vector<V3>& out) const;
};

// n has to cover the smallest room, ball and bar as well as the rug's minimum, because the
// remainders below are unsigned. For n = 10000 the room takes 1484 triangles, the ball 2600, the
// bar 1968, the cloth 3922 and the rug the last 26.
Layout::Layout(unsigned n) {
    const double w = kRoomX1 - kRoomX0, h = kRoomY1 - kRoomY0, d = kRoomZ1 - kRoomZ0;
    walls = {
        {"floor", {kRoomX0, kRoomY0, kRoomZ0}, {w, 0, 0}, {0, 0, d}, {0, 1, 0}},
        {"ceiling", {kRoomX0, kRoomY1, kRoomZ0}, {w, 0, 0}, {0, 0, d}, {0, -1, 0}},
        {"wall", {kRoomX0, kRoomY0, kRoomZ0}, {w, 0, 0}, {0, h, 0}, {0, 0, 1}},
        {"wall", {kRoomX0, kRoomY0, kRoomZ1}, {w, 0, 0}, {0, h, 0}, {0, 0, -1}},
        {"wall_left", {kRoomX0, kRoomY0, kRoomZ0}, {0, 0, d}, {0, h, 0}, {1, 0, 0}},
        {"wall_right", {kRoomX1, kRoomY0, kRoomZ0}, {0, 0, d}, {0, h, 0}, {-1, 0, 0}},
    };
    // Shares of the budget: room 16 %, ball 28 %, bar 20 %, the cloth the rest.
    const double area = 2.0 * (w * h + d * h + w * d);
    // 8 % of n counted in quads is 16 % in triangles. Dividing the room's surface by that number
    // gives one quad size for all walls: 297 / 800 for n = 10000, a side of about 0.61. The max
    // avoids a division by zero for a tiny n.
    const double quadSide = std::sqrt(area / std::max(1.0, std::floor(0.08 * n)));
    for (Wall& wall : walls) {
        const double lu = std::sqrt(dot(wall.u, wall.u)), lv = std::sqrt(dot(wall.v, wall.v));
        // Rounding down keeps the quads at least as large as planned: 8 / 0.61 gives 13 columns
        // and 9 / 0.61 gives 14 rows for the floor. A wall shorter than one quad still gets one.
        wall.nu = std::max(1u, unsigned(lu / quadSide));
        wall.nv = std::max(1u, unsigned(lv / quadSide));
    }

    const double ballBudget = 0.28 * n;
    // With rings = segments / 2 the ball has s * s - 2 * s triangles; solving that for the budget
    // gives s = 1 + sqrt(1 + budget). A budget of 2800 gives 53.
    unsigned segments = unsigned(1.0 + std::sqrt(1.0 + ballBudget));
    // Clearing the lowest bit makes the number even, 53 to 52, so that half of it is a whole
    // number of rings and the angle steps around and from pole to pole are equal.
    segments = std::max(8u, segments & ~1u);
    ball.segments = segments;
    ball.rings = segments / 2;

    const double barBudget = 0.20 * n;
    // Solves 40 p * p + 8 p = budget, the bar's triangle count when levels is 5 p. That ratio
    // makes the side quads nearly square: 0.48 / p wide and 0.56 / p high.
    bar.perSide = std::max(1u, unsigned((-8.0 + std::sqrt(64.0 + 160.0 * barBudget)) / 80.0));
    // What rounding perSide down has freed goes into height. A budget of 2000 gives perSide 6 and
    // then (2000 - 48) / 48 = 40 levels, 1968 triangles.
    bar.levels = std::max(4u, unsigned((barBudget - 8.0 * bar.perSide) / (8.0 * bar.perSide)));

    unsigned used = ball.triangles() + bar.triangles();
    for (const Wall& wall : walls) used += wall.triangles();
    // The cloth takes the rest in whole quads, shaped close to its aspect ratio; the rug
    // absorbs what is left (at least kMinRugTriangles, and odd counts).
    const unsigned quads = (n - used - kMinRugTriangles) / 2;
    // Square quads need rows / columns = height / width, and rows * columns = quads; together they
    // give this root. For 1966 quads it is about 50.
    const double idealRows = std::sqrt(quads * kClothHeight / kClothWidth);
    const unsigned lo = std::max(2u, unsigned(0.75 * idealRows));
    const unsigned hi = std::max(lo, unsigned(1.35 * idealRows) + 2);
    unsigned bestProduct = 0;
    // Tries the row counts near the ideal and keeps the one that wastes the fewest quads; the
    // strict comparison lets the smaller row count win a tie. For 1966 quads, 37 rows of 53 use
    // 1961, and the 5 left over pass to the rug as 10 triangles.
    for (unsigned rows = lo; rows <= hi; ++rows) {
        const unsigned columns = quads / rows;
        // Columns shrink as rows grow, so no later row count could do better.
        if (columns < 2) break;
        if (columns * rows > bestProduct) {
            bestProduct = columns * rows;
            cloth.nx = columns;
            cloth.ny = rows;
        }
    }
    // Computed by subtraction, not from a share, which is what makes the total come out as n
    // whatever was rounded above.
    rug.segments = n - used - cloth.triangles();
}

// With rest set, phase has no effect. The vector is cleared but keeps its memory, so one vector
// can serve all key frames.
void Layout::positions(double phase, bool rest, std::vector<V3>& out) const {
    out.clear();
    out.reserve(vertexCount());
    // The moving parts depend on this angle through sines and cosines of it or of twice it, so
    // phase 1 would repeat phase 0 and the animation loops without a jump.
    const double angle = 2.0 * kPi * phase;

    // i runs fastest and both ends are included, so point (i, j) of a wall is its vertex j * (nu +
    // 1) + i. buildFaces counts on this, and the cloth is laid out the same way.
    for (const Wall& wall : walls)
        for (unsigned j = 0; j <= wall.nv; ++j)
            for (unsigned i = 0; i <= wall.nu; ++i)
                out.push_back(wall.origin + wall.u * (double(i) / wall.nu) + wall.v * (double(j) / wall.nv));

    out.push_back(kRugCentre);
    for (unsigned s = 0; s < rug.segments; ++s) {
        const double a = 2.0 * kPi * s / rug.segments;
        out.push_back(kRugCentre + V3{kRugRadius * std::cos(a), 0.0, kRugRadius * std::sin(a)});
    }

    // Cloth: fixed along its top edge, a wave travelling across and down it.
    for (unsigned j = 0; j <= cloth.ny; ++j) {
        const double v = double(j) / cloth.ny;  // 0 at the top edge
        for (unsigned i = 0; i <= cloth.nx; ++i) {
            const double u = double(i) / cloth.nx;
            V3 p = kClothTopLeft + V3{u * kClothWidth, -v * kClothHeight, 0.0};
            if (!rest) {
                // 0 at the top edge and 1 at the hem, so the main wave grows downwards; halfway
                // down it has about 0.41 of its strength.
                const double hang = std::pow(v, 1.3);
                // The three z terms add up to at most 0.56, which keeps the cloth between z -3.96
                // and -2.84, clear of the back wall at -4.5. The fold term has no factor v, so it
                // moves the top edge in z as well.
                p.z += 0.38 * hang * std::sin(angle - 2.0 * kPi * (0.7 * u + 0.45 * v));
                p.z += 0.08 * v * std::sin(2.0 * angle - 2.0 * kPi * 1.3 * u);
                p.z += 0.10 * std::sin(2.0 * kPi * 3.0 * u - angle);  // folds of a curtain
                p.x += 0.10 * v * v * std::sin(angle + u);
            }
            out.push_back(p);
        }
    }

    // Ball: two bounces per loop along a small ellipse, squashed near the floor.
    {
        // The absolute value halves the period of the sine, hence two contacts per loop. At rest
        // 1.0 is far from the floor, so the ball is a true sphere for the winding test.
        const double bounce = rest ? 1.0 : std::fabs(std::sin(angle + 1.0));
        // Stays 0 until bounce falls below 0.3, then rises to 1 at contact. A bounce of 0.15 gives
        // 0.5 and a squash of 1 - 0.35 * 0.25 = 0.9125.
        const double near = std::max(0.0, 1.0 - bounce / 0.3);
        const double squash = 1.0 - 0.35 * near * near;
        // Keeps the volume: squash * widen * widen is 1. At contact the height shrinks to 0.65 and
        // the width grows to about 1.24.
        const double widen = 1.0 / std::sqrt(squash);
        // The centre sinks with the squashed radius, so the lowest point is at kBallJump * bounce
        // and meets the floor exactly at contact instead of hovering or cutting through.
        const V3 centre = kBallBase + V3{rest ? 0.0 : 0.6 * std::cos(angle),
                                         kBallRadius * squash + kBallJump * bounce,
                                         rest ? 0.0 : 0.4 * std::sin(angle)};
        auto point = [&](double theta, double phi) {
            return centre + V3{kBallRadius * widen * std::sin(theta) * std::cos(phi),
                               kBallRadius * squash * std::cos(theta),
                               kBallRadius * widen * std::sin(theta) * std::sin(phi)};
        };
        // Top pole first, then the circles from top to bottom, then the bottom pole: the order
        // that ring() in buildFaces assumes.
        out.push_back(point(0.0, 0.0));
        for (unsigned r = 1; r < ball.rings; ++r)
            for (unsigned s = 0; s < ball.segments; ++s)
                out.push_back(point(kPi * r / ball.rings, 2.0 * kPi * s / ball.segments));
        out.push_back(point(kPi, 0.0));
    }

    // Bar: one full turn per loop, with a twist along its height that swings back and forth.
    {
        const double turn = rest ? 0.0 : angle;
        // Multiplied by t below, so the foot only turns while the top leads or trails it by up to
        // 1.6 radians.
        const double twist = rest ? 0.0 : 1.6 * std::sin(angle + 1.3);
        // The first corner is repeated at the end so that the fourth side can read corners[side +
        // 1] without wrapping.
        const double corners[5][2] = {{kBarHalfSide, kBarHalfSide}, {-kBarHalfSide, kBarHalfSide},
                                      {-kBarHalfSide, -kBarHalfSide}, {kBarHalfSide, -kBarHalfSide},
                                      {kBarHalfSide, kBarHalfSide}};
        for (unsigned l = 0; l <= bar.levels; ++l) {
            const double t = double(l) / bar.levels;
            const double a = turn + twist * t;
            const double c = std::cos(a), s = std::sin(a);
            for (unsigned k = 0; k < bar.ringSize(); ++k) {
                // k walks around the cross-section: with perSide 2, k = 5 is side 2 with f = 0.5,
                // the middle of the edge from the third to the fourth corner, at x 0, z -0.24.
                const unsigned side = k / bar.perSide;
                const double f = double(k % bar.perSide) / bar.perSide;
                const double x = corners[side][0] + f * (corners[side + 1][0] - corners[side][0]);
                const double z = corners[side][1] + f * (corners[side + 1][1] - corners[side][1]);
                out.push_back(kBarBase + V3{c * x - s * z, t * kBarHeight, s * x + c * z});
            }
        }
        // The cap centres come after all rings, bottom before top. They lie on the axis, so the
        // turn leaves them in place.
        out.push_back(kBarBase);
        out.push_back(kBarBase + V3{0.0, kBarHeight, 0.0});
    }
}

// Faces in the order of the parts, 0-based vertex indices, each wound so that its normal
// (P1 - P0) x (P2 - P0) points to the lit side.
struct FaceList {
    // begin() has to come before add(), which counts into the last part, and rest has to be set by
    // then. rest is borrowed: the vector must hold the undeformed positions while faces are added,
    // and may be overwritten afterwards.
    std::vector<unsigned> corners;
    std::vector<PartCounts> parts;
    const std::vector<V3>* rest = nullptr;

    // The back and front walls each open a part called "wall", so a material can occur in more
    // than one entry.
    void begin(const char* material) { parts.push_back({material, 0}); }
    void add(unsigned a, unsigned b, unsigned c, V3 facing) {
        const std::vector<V3>& p = *rest;
        // Only the sign counts, so facing need not have length 1. A floor triangle going along +x
        // and then +z has its normal along -y; facing is +y, so b and c are swapped.
        if (dot(cross(p[b] - p[a], p[c] - p[a]), facing) < 0.0) std::swap(b, c);
        corners.insert(corners.end(), {a, b, c});
        ++parts.back().triangles;
    }
    // The corners must run around the quad in either direction. Both halves share the diagonal
    // from a to c, and each is turned on its own.
    void quad(unsigned a, unsigned b, unsigned c, unsigned d, V3 facing) {
        add(a, b, c, facing);
        add(a, c, d, facing);
    }
};

// base is the first vertex of the current part and moves on by that part's vertices() once its
// faces are done. Winding is decided on the rest shapes because a twisted or waving part could
// face another way from frame to frame, while the face list has to stay the same.
void buildFaces(const Layout& layout, const std::vector<V3>& rest, FaceList& faces) {
    faces.rest = &rest;
    faces.corners.reserve(3 * size_t(layout.triangleCount()));
    unsigned base = 0;
    for (const Wall& wall : layout.walls) {
        faces.begin(wall.material);
        const unsigned row = wall.nu + 1;
        for (unsigned j = 0; j < wall.nv; ++j)
            for (unsigned i = 0; i < wall.nu; ++i) {
                const unsigned a = base + j * row + i;
                faces.quad(a, a + 1, a + 1 + row, a + row, wall.inward);
            }
        base += wall.vertices();
    }

    faces.begin("rug");
    // The modulo joins the last segment to the first rim vertex: with 16 segments, s = 15 connects
    // base + 16 with base + 1.
    for (unsigned s = 0; s < layout.rug.segments; ++s)
        faces.add(base, base + 1 + s, base + 1 + (s + 1) % layout.rug.segments, {0, 1, 0});
    base += layout.rug.vertices();

    faces.begin("cloth");
    {
        const unsigned row = layout.cloth.nx + 1;
        for (unsigned j = 0; j < layout.cloth.ny; ++j)
            for (unsigned i = 0; i < layout.cloth.nx; ++i) {
                const unsigned a = base + j * row + i;
                faces.quad(a, a + 1, a + 1 + row, a + row, {0, 0, 1});
            }
        base += layout.cloth.vertices();
    }

    faces.begin("ball");
    {
        const Ball& ball = layout.ball;
        const unsigned top = base, bottom = base + ball.vertices() - 1;
        // r counts the circles between the poles, from 1 to rings - 1; the poles are addressed
        // through top and bottom. s may be one past the end: with 8 segments ring(2, 8) is base +
        // 9, the same as ring(2, 0).
        auto ring = [&](unsigned r, unsigned s) { return base + 1 + (r - 1) * ball.segments + s % ball.segments; };
        const V3 centre = (rest[top] + rest[bottom]) * 0.5;
        // From the ball's centre to the middle of the triangle, which points outwards anywhere on
        // a sphere.
        auto outward = [&](unsigned a, unsigned b, unsigned c) {
            return (rest[a] + rest[b] + rest[c]) * (1.0 / 3.0) - centre;
        };
        for (unsigned s = 0; s < ball.segments; ++s) {
            const unsigned a = ring(1, s), b = ring(1, s + 1);
            faces.add(top, a, b, outward(top, a, b));
        }
        // Just the bands between two circles; the fans before and after this loop cover the poles.
        // With 4 rings r is 1 and 2.
        for (unsigned r = 1; r + 1 < ball.rings; ++r)
            for (unsigned s = 0; s < ball.segments; ++s) {
                const unsigned a = ring(r, s), b = ring(r, s + 1), c = ring(r + 1, s + 1), d = ring(r + 1, s);
                faces.quad(a, b, c, d, outward(a, b, c));
            }
        for (unsigned s = 0; s < ball.segments; ++s) {
            const unsigned a = ring(ball.rings - 1, s), b = ring(ball.rings - 1, s + 1);
            faces.add(bottom, a, b, outward(bottom, a, b));
        }
        base += ball.vertices();
    }

    faces.begin("bar");
    {
        const Bar& bar = layout.bar;
        const unsigned n = bar.ringSize();
        auto at = [&](unsigned l, unsigned k) { return base + l * n + k % n; };
        for (unsigned l = 0; l < bar.levels; ++l)
            for (unsigned k = 0; k < n; ++k) {
                const unsigned a = at(l, k), b = at(l, k + 1), c = at(l + 1, k + 1), d = at(l + 1, k);
                // The bar is straight and untwisted at rest, so the way from its axis to the
                // middle of an edge points out of that side. y is dropped because the sides are
                // vertical.
                const V3 mid = (rest[a] + rest[b]) * 0.5 - kBarBase;
                faces.quad(a, b, c, d, {mid.x, 0.0, mid.z});
            }
        const unsigned bottom = base + (bar.levels + 1) * n, top = bottom + 1;
        for (unsigned k = 0; k < n; ++k) {
            faces.add(bottom, at(0, k), at(0, k + 1), {0, -1, 0});
            faces.add(top, at(bar.levels, k), at(bar.levels, k + 1), {0, 1, 0});
        }
        base += bar.vertices();
    }
}

// Coordinates with a fixed number of decimals, trailing zeros dropped ("1.25", "-3", "0").
void appendFixed(std::string& out, double value, int decimals, long long scale) {
    // scale must be 10 to the power of decimals. Rounding first makes a tiny negative value 0
    // without a minus sign. For 1.25 with 4 decimals q is 12500, and the fraction 2500 is
    // shortened to 25 with 2 digits left.
    long long q = std::llround(value * double(scale));
    // The sign is written separately, since the whole part of -0.5 is 0 and could not carry it.
    if (q < 0) {
        out += '-';
        q = -q;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, q / scale);
    out.append(buf, r.ptr);
    long long frac = q % scale;
    if (frac == 0) return;
    int digits = decimals;
    while (frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    out += '.';
    r = std::to_chars(buf, buf + sizeof buf, frac);
    // Restores the zeros the integer fraction has lost: 0.004 with 4 decimals leaves 4 with 3
    // digits, so two zeros go in front.
    out.append(size_t(digits - (r.ptr - buf)), '0');
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, unsigned long long value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Taking the text in two pieces lets the large face block be written after each key frame's
// vertices without being copied.
std::string writeFile(const fs::path& path, const std::string& head, const std::string& tail = {}) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "wb"), &std::fclose);
    if (!file) return "cannot write " + path.string();
    bool ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), file.get()) == tail.size();
    // Closing can fail when the last buffered bytes are written, so its result counts. release()
    // hands the file over first, otherwise the deleter would close it a second time. fclose stands
    // before ok so that it also runs after a failed write.
    ok = std::fclose(file.release()) == 0 && ok;
    return ok ? std::string() : "write failed: " + path.string();
}

// The path from the configuration file's folder to `target`, with forward slashes.
std::string pathFromConfig(const fs::path& configDir, const fs::path& target) {
    fs::path rel = target.lexically_relative(configDir);
    if (rel.empty()) return target.generic_string();
    // The result goes straight in front of a file name. It is empty when both folders are the
    // same, and "frames/" when the scene lies in a folder of that name beside the configuration
    // file. The comparison is purely textual, so both paths must come from normalizedAbsolute or
    // its parent_path.
    if (rel == ".") return "";
    return rel.generic_string() + "/";
}

fs::path normalizedAbsolute(const fs::path& p) {
    // Normalising leaves the slash of "/data/out/" in place, and that path would not compare equal
    // to "/data/out". Taking the parent removes it; a root folder is kept as it is.
    fs::path result = fs::absolute(p).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

// name has to match the text buildFaces gives to begin(), and lines holds finished MTL statements,
// each ending in a line break.
struct MaterialSpec {
    const char* name;
    const char* lines;
};

// Materials in the order the parts first use them.
const MaterialSpec kMaterials[] = {
    {"floor", "Kd 0.56 0.52 0.46\n"},
    {"ceiling", "Kd 0.8 0.8 0.8\n"},
    {"wall", "Kd 0.76 0.74 0.7\n"},
    {"wall_left", "Kd 0.72 0.3 0.2\n"},
    {"wall_right", "Kd 0.2 0.46 0.56\n"},
    {"rug", "Kd 0.45 0.3 0.55\n"},
    {"cloth", "Kd 0.2 0.32 0.78\nKs 0.05 0.05 0.05\nNs 8\n"},
    {"ball", "Kd 0.78 0.14 0.1\nKs 0.35 0.35 0.35\nNs 60\n"},
    {"bar", "Kd 0.72 0.52 0.16\nKs 0.25 0.25 0.25\nNs 30\n"},
};

bool safeInConfig(const std::string& text) {
    // Empty passes here because an empty configFile selects the default; validate rejects an empty
    // folder or prefix before it gets this far. It also protects front() and back() below.
    if (text.empty()) return true;
    if (text.find_first_of("#\r\n") != std::string::npos) return false;
    return text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t';
}

}  // namespace

std::string keyFrameName(const std::string& prefix, unsigned index, unsigned count, const std::string& suffix) {
    // Frames are numbered from 0, so count - 1 sets the width: index 3 of 120 becomes 003. A count
    // of 0 or 1 gives no padding.
    const std::string last = count > 1 ? std::to_string(count - 1) : std::string();
    std::string number = std::to_string(index);
    if (number.size() < last.size()) number.insert(0, last.size() - number.size(), '0');
    return prefix + number + suffix;
}

// Returns the first problem found, or an empty string. writeScene relies on it before it touches
// the disk, and Layout relies on the triangle limits.
std::string validate(const SceneOptions& o) {
    if (o.triangles < minTriangles || o.triangles > maxTriangles)
        return "the triangle count must lie between " + std::to_string(minTriangles) + " and " +
               std::to_string(maxTriangles);
    if (o.frames < 1 || o.frames > maxFrames)
        return "the number of key frames must lie between 1 and " + std::to_string(maxFrames);
    if (o.decimals < 1 || o.decimals > 7) return "decimals must lie between 1 and 7";
    if (!std::isfinite(o.frameStep) || o.frameStep < 0.f) return "the frame step must be a number >= 0";
    if (o.framePrefix.empty() || o.framePrefix.find_first_of("/\\") != std::string::npos)
        return "the frame prefix must be a plain file name";
    if (o.outputDir.empty()) return "the output folder must not be empty";
    if (!safeInConfig(o.outputDir) || !safeInConfig(o.framePrefix) || !safeInConfig(o.configFile))
        return "paths must not contain '#' or line breaks, nor start or end with a blank";
    return {};
}

// Works out the counts without writing anything. The rest pose is enough, as neither count depends
// on the phase.
SceneSummary plan(const SceneOptions& options) {
    SceneSummary summary;
    const Layout layout(options.triangles);
    std::vector<V3> rest;
    layout.positions(0.0, true, rest);
    FaceList faces;
    buildFaces(layout, rest, faces);
    summary.triangles = unsigned(faces.corners.size() / 3);
    summary.vertices = unsigned(rest.size());
    summary.parts = faces.parts;
    return summary;
}

KeyFrameGeometry keyFrameGeometry(unsigned triangles, unsigned frame, unsigned frames) {
    const Layout layout(triangles);
    std::vector<V3> positions;
    layout.positions(0.0, true, positions);
    FaceList faces;
    buildFaces(layout, positions, faces);
    // Overwrites the rest positions, so it has to follow buildFaces, which reads them. Frame 3 of
    // 12 is phase 0.25; the max avoids a division by zero.
    layout.positions(double(frame) / std::max(1u, frames), false, positions);
    KeyFrameGeometry g;
    g.corners = std::move(faces.corners);
    g.positions.reserve(positions.size() * 3);
    // Flattened to x, y, z, so vertex i starts at 3 * i; corners index vertices from 0, not
    // floats.
    for (const V3& p : positions) g.positions.insert(g.positions.end(), {float(p.x), float(p.y), float(p.z)});
    return g;
}

// On failure the files written so far remain on disk and in summary.files. summary.configFile is
// filled in last, so it is non-empty only after complete success.
std::string writeScene(const SceneOptions& options, SceneSummary& summary) {
    summary = SceneSummary();
    if (std::string problem = validate(options); !problem.empty()) return problem;

    const fs::path outDir = normalizedAbsolute(options.outputDir);
    // A relative configFile is resolved against the current folder, not against outDir.
    const fs::path configPath =
        options.configFile.empty() ? outDir / "animation.cfg" : normalizedAbsolute(options.configFile);
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) return "cannot create " + outDir.string() + ": " + ec.message();
    fs::create_directories(configPath.parent_path(), ec);
    if (ec) return "cannot create " + configPath.parent_path().string() + ": " + ec.message();

    const Layout layout(options.triangles);
    std::vector<V3> positions;
    layout.positions(0.0, true, positions);
    FaceList faces;
    buildFaces(layout, positions, faces);
    summary.triangles = unsigned(faces.corners.size() / 3);
    summary.vertices = unsigned(positions.size());
    summary.parts = faces.parts;
    // Checks Layout's arithmetic against the faces really built, before any file is written.
    if (summary.triangles != options.triangles)
        return "internal error: planned " + std::to_string(summary.triangles) + " triangles";

    // Materials.
    const std::string mtlName = "materials.mtl";
    {
        std::string text = "# Materials of a scene written by velkor-scenegen\n";
        for (const MaterialSpec& m : kMaterials) text += std::string("\nnewmtl ") + m.name + "\n" + m.lines;
        if (std::string e = writeFile(outDir / mtlName, text); !e.empty()) return e;
        summary.files.push_back((outDir / mtlName).string());
    }

    // The face block is the same in every key frame: format it once.
    std::string faceBlock;
    faceBlock.reserve(size_t(summary.triangles) * 24);
    {
        // Runs on across the parts without a reset, because the corners of all parts lie one after
        // another in the same order.
        size_t next = 0;
        for (const PartCounts& part : faces.parts) {
            faceBlock += "usemtl " + part.material + "\n";
            for (unsigned t = 0; t < part.triangles; ++t, next += 3) {
                faceBlock += "f ";
                appendUnsigned(faceBlock, faces.corners[next] + 1ull);
                faceBlock += ' ';
                appendUnsigned(faceBlock, faces.corners[next + 1] + 1ull);
                faceBlock += ' ';
                appendUnsigned(faceBlock, faces.corners[next + 2] + 1ull);
                faceBlock += '\n';
            }
        }
    }

    // Built by integer multiplication so that it is exact: 4 decimals give 10000.
    long long scale = 1;
    for (int i = 0; i < options.decimals; ++i) scale *= 10;
    std::string head;
    for (unsigned k = 0; k < options.frames; ++k) {
        // The phase stops short of 1, which would show frame 0 again: 4 frames give 0, 0.25, 0.5
        // and 0.75.
        layout.positions(double(k) / options.frames, false, positions);
        head.clear();
        // Per coordinate the digits after the point plus sign, whole digit, point and separator,
        // since the room stays below 10 in size from its origin. 6 decimals make 33 bytes per
        // vertex; the 128 are for the heading.
        head.reserve(positions.size() * size_t(3 * (options.decimals + 4) + 3) + 128);
        head += "# key frame " + std::to_string(k) + " of " + std::to_string(options.frames) +
                ", written by velkor-scenegen\nmtllib " + mtlName + "\n";
        for (const V3& p : positions) {
            head += "v ";
            appendFixed(head, p.x, options.decimals, scale);
            head += ' ';
            appendFixed(head, p.y, options.decimals, scale);
            head += ' ';
            appendFixed(head, p.z, options.decimals, scale);
            head += '\n';
        }
        const fs::path file = outDir / keyFrameName(options.framePrefix, k, options.frames, ".obj");
        if (std::string e = writeFile(file, head, faceBlock); !e.empty()) return e;
        summary.files.push_back(file.string());
    }

    // Camera: inside the room by the front wall, looking at the back wall.
    const std::string cameraText =
        "position 0 2.3 4.1\n"
        "orientation 0 -0.17 -1\n"
        "up 0 1 0\n"
        "rotation 0 0 0\n"
        "resX 800\n"
        "resY 480\n"
        "FOV 55\n";
    if (std::string e = writeFile(outDir / "camera.txt", cameraText); !e.empty()) return e;
    summary.files.push_back((outDir / "camera.txt").string());

    // Light: a square just below the ceiling, facing down.
    const std::string lightText =
        "position -0.8 4.49 -1.2\n"
        "normal 0 -1 0\n"
        "intensity 30 28 25\n"
        "edge1 1.6 0 0\n"
        "edge2 0 0 1.6\n";
    if (std::string e = writeFile(outDir / "light.txt", lightText); !e.empty()) return e;
    summary.files.push_back((outDir / "light.txt").string());

    // Scene configuration, paths relative to its own folder.
    {
        const std::string dir = pathFromConfig(configPath.parent_path(), outDir);
        char step[32];
        std::snprintf(step, sizeof step, "%g", double(options.frameStep));
        std::string text = "# Animated room: " + std::to_string(summary.triangles) + " triangles, " +
                           std::to_string(options.frames) + " key frames\n";
        if (!options.commandLine.empty()) text += "# written by: " + options.commandLine + "\n";
        text += "# paths are relative to the folder of this file: run velkor from there\n";
        text += "frame prefix = " + dir + options.framePrefix + "\n";
        text += "frame suffix = .obj\n";
        text += "frame number = " + std::to_string(options.frames) + "\n";
        text += std::string("frame step = ") + step + "\n";
        text += "camera = " + dir + "camera.txt\n";
        text += "light sources = " + dir + "light.txt\n";
        // Written after all the files it names, so a failure earlier on leaves no new
        // configuration behind.
        if (std::string e = writeFile(configPath, text); !e.empty()) return e;
        summary.files.push_back(configPath.string());
        summary.configFile = configPath.string();
    }
    return {};
}

}  // namespace scenegen
