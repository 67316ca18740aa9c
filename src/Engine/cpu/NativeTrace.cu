// The walks of the cpu backend's native trace: every ray on its own, with the walk and the
// triangle test the generic kernel's lanes use.

#include "Engine/cpu/NativeTrace.h"

namespace native_trace {

template <int N, bool tOcclusion>
void traceBatch(const FaceSoup<N>& aStorage, RayBatch& ioBatch, unsigned aCount) {
    for (unsigned k = 0; k < aCount; ++k) {
        const vec3f o(ioBatch.ox[k], ioBatch.oy[k], ioBatch.oz[k]);
        const vec3f i(ioBatch.ix[k], ioBatch.iy[k], ioBatch.iz[k]);
        float best = ioBatch.best[k];
        grid_walk::walkAlone<tOcclusion>(o, i, best >= kOcclusionLimit, best, ioBatch.hitRef[k], aStorage);
        ioBatch.best[k] = best;
    }
}

template void traceBatch<0, false>(const FaceSoup<0>&, RayBatch&, unsigned);
template void traceBatch<0, true>(const FaceSoup<0>&, RayBatch&, unsigned);
template void traceBatch<1, false>(const FaceSoup<1>&, RayBatch&, unsigned);
template void traceBatch<1, true>(const FaceSoup<1>&, RayBatch&, unsigned);

}  // namespace native_trace
