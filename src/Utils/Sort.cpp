/*
 * Computes how many low key bits a sort covers.
 */
#include "Utils/Sort.h"

#include <bit>

unsigned Sort::bitRange(unsigned keyBits) {
    if (keyBits < 10) return 10;
    if (keyBits >= 30) return 32;
    // Both 10 and 11 give 12; 29 gives 30.
    return (keyBits & ~1u) + 2;
}

unsigned sortKeyBits(unsigned cellCount) {
    unsigned bits = 7;
    if (cellCount >= 128) bits = static_cast<unsigned>(std::bit_width(cellCount));
    bits += 1;
    return bits > 32 ? 32 : bits;
}
