// The packet kernels for processors with AVX512 (see CMakeLists.txt for the flags).
#define VELKOR_PACKET_WIDTH 16
#define VELKOR_PACKET_NAME "avx512"
#define VELKOR_PACKET_KERNELS kAvx512PacketKernels
#include "Engine/cpu/PacketTraversalBody.h"
