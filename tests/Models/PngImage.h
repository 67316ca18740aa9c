#pragma once
// PNG files for the texture tests, encoded here so that each test knows every texel it wrote.

#include <cstdint>
#include <string>
#include <vector>

namespace test_models {

// The PNG of a width x height RGBA image; texels r, g, b, a (r in the lowest byte), rows from
// the top.
std::string encodePng(unsigned width, unsigned height, const std::vector<std::uint32_t>& texels);

// A PNG that says it is width x height but holds no image data (its header alone).
std::string pngHeaderOnly(unsigned width, unsigned height);

// A small picture of distinct texels: 3 x 2, top row red, green, blue, bottom row white, black
// and a half-transparent grey, so that a swapped row or column shows.
std::vector<std::uint32_t> distinctTexels();

}  // namespace test_models
