#pragma once
// The per-frame conductor: two triangle storages alternate, so that one is blended and
// rebuilt on its own stream while the other (built in the previous frame) is shaded on its
// stream. Three events on the default stream split the frame into shading and rebuild time.

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Device/api/Device.h"
#include "Integrator/DirectIlluminationIntegrator.h"
#include "Integrator/SimpleIntegrator.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/MaterialContainer.h"

class DynamicRTEngine {
public:
    FaceSoup<0> faceSoup0;
    FaceSoup<1> faceSoup1;
    FastTwoLevelGridBuilder builders[2];  // builder s works on FaceSoup<s>
    device::Stream streams[2] = {};       // stream s serves FaceSoup<s> and builder s
    int buildSlot = 0;                    // the storage filled and rebuilt this frame
    DirectIlluminationIntegrator integrators[2];  // integrator o shades FaceSoup<o>
    SimpleIntegrator simpleIntegrator;

    // Creates the streams and builds both storages from the faces [begin, end) of `frame`.
    void setupBuild(TwoLevelGrid& grid, const Face* begin, const Face* end, const KeyFrame& frame);

    // Blends `current` and `next` at `weight` into the storage the next frame shades and
    // rebuilds its grid, without shading: that frame then shows this blend instead of the
    // build before it.
    void prepareNextImage(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next, float weight);

    // One frame in render mode 0 (simple shading) and 1 (direct illumination). The image
    // shows the storage blended in the previous frame; `current` and `next` blended at
    // `weight` go into the other storage, whose grid is then rebuilt.
    void renderFrameSimple(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next, float weight,
                           const MaterialContainer& materials, FrameBuffer& frameBuffer, FrameBuffer& finalImageBuffer,
                           int imageId, float& renderTime, float& buildTime);
    void renderFrameDirectIllumination(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next, float weight,
                                       const MaterialContainer& materials, FrameBuffer& frameBuffer,
                                       FrameBuffer& finalImageBuffer, int imageId, float& renderTime,
                                       float& buildTime);

private:
    template <bool tSimple>
    void renderFrame(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next, float weight,
                     const MaterialContainer& materials, FrameBuffer& frameBuffer, FrameBuffer& finalImageBuffer,
                     int imageId, float& renderTime, float& buildTime);
    template <bool tSimple, int O>
    void shade(const FaceSoup<O>& soup, const MaterialContainer& materials, FrameBuffer& frameBuffer,
               FrameBuffer& finalImageBuffer, int imageId);
    template <int S> void rebuild(TwoLevelGrid& grid, FaceSoup<S>& soup, const KeyFrame& next);
    void uploadGridParameters(const TwoLevelGrid& grid);
};
