// The packet kernels for processors with AVX2 (see CMakeLists.txt for the flags).
#define VELKOR_PACKET_WIDTH 8
#define VELKOR_PACKET_NAME "avx2"
#define VELKOR_PACKET_KERNELS kAvx2PacketKernels
#include "Engine/cpu/PacketTraversalBody.h"
