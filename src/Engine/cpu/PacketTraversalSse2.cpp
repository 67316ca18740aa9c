// The packet kernels for every x86-64 processor (SSE2, four rays per register), built without extra flags.
#define VELKOR_PACKET_WIDTH 4
#define VELKOR_PACKET_NAME "sse2"
#define VELKOR_PACKET_KERNELS kSse2PacketKernels
#include "Engine/cpu/PacketTraversalBody.h"
