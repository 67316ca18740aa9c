#include "Engine/TraceKernel.h"

VELKOR_CONSTANT unsigned dcNumRays;

void tracePrimaryRays(const FaceSoup<0>& aStorage, const SimpleRayBuffer& oBuffer, int* aWorkCounter,
                      device::Stream aStream) {
    launchTrace<FaceSoup<0>, RegularPrimaryRayGenerator<true>, TwoLevelGridTraverser>(
        aStorage, RegularPrimaryRayGenerator<true>(), oBuffer, aWorkCounter, aStream);
}

void tracePrimaryRays(const FaceSoup<1>& aStorage, const SimpleRayBuffer& oBuffer, int* aWorkCounter,
                      device::Stream aStream) {
    launchTrace<FaceSoup<1>, RegularPrimaryRayGenerator<true>, TwoLevelGridTraverser>(
        aStorage, RegularPrimaryRayGenerator<true>(), oBuffer, aWorkCounter, aStream);
}
