#pragma once
// What device code on the cpu backend sees of the executor: the running GPU thread (a
// fiber), its block, and the points where a fiber hands control back to the block's
// scheduler (barriers and votes).

#include "Device/api/VectorTypes.h"

namespace device::cpu {

struct FiberState {
    uint3 threadIndex;
    unsigned linearIndex;  // x + y*blockDim.x + z*blockDim.x*blockDim.y; warp = linearIndex / 32
};

struct BlockState {
    uint3 blockIndex;
    dim3 blockDimension;
    dim3 gridDimension;
    unsigned char* shared;  // dynamic shared memory of this block
};

extern thread_local FiberState* currentFiber;
extern thread_local BlockState* currentBlock;

void waitAtBlockBarrier();
void waitAtWarpBarrier();
// Every live lane of the warp contributes its predicate; all of them receive the ballot.
unsigned warpVote(bool predicate);
// True when the predicate holds on every lane that took part in the vote.
bool warpVoteAll(bool predicate);
// Lanes of the current warp that have not finished (changes as lanes finish: a vote's
// result must not be compared with it after the vote).
unsigned warpLiveMask();

}  // namespace device::cpu
