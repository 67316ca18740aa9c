#include "Engine/DynamicRTEngine.h"

#include "Utils/CUDAUtil.h"

void DynamicRTEngine::uploadGridParameters(const TwoLevelGrid& grid) {
    const GridParameters parameters = grid.getParameters();
    checkCudaCall(device::copyToSymbol(dcGridParameters, &parameters, sizeof(GridParameters)));
}

void DynamicRTEngine::setupBuild(TwoLevelGrid& grid, const Face* begin, const Face* end, const KeyFrame& frame) {
    buildSlot = 0;
    checkCudaCall(device::streamCreate(&streams[0]));
    checkCudaCall(device::streamCreate(&streams[1]));
    builders[0].setup(grid, faceSoup0, begin, end, frame);
    builders[0].build(grid, faceSoup0);
    builders[1].setup(grid, faceSoup1, begin, end, frame);
    builders[1].build(grid, faceSoup1);
    uploadGridParameters(grid);
}

void DynamicRTEngine::prepareNextImage(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next,
                                        float weight) {
    // The next frame turns the slot over and shades the storage of the slot in hand.
    if (buildSlot == 0) {
        faceSoup0.interpolate(current, next, weight, streams[0], grid.bounds.min, grid.bounds.max);
        checkCudaCall(device::streamSynchronize(streams[0]));
        rebuild(grid, faceSoup0, next);
    } else {
        faceSoup1.interpolate(current, next, weight, streams[1], grid.bounds.min, grid.bounds.max);
        checkCudaCall(device::streamSynchronize(streams[1]));
        rebuild(grid, faceSoup1, next);
    }
    checkCudaCall(device::deviceSynchronize());
}

template <bool tSimple, int O>
void DynamicRTEngine::shade(const FaceSoup<O>& soup, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                            FrameBuffer& finalImageBuffer, int imageId) {
    if constexpr (tSimple) {
        simpleIntegrator.launch(soup, materials, frameBuffer, finalImageBuffer, imageId, streams[O]);
    } else {
        DirectIlluminationIntegrator& integrator = integrators[O];
        integrator.ensureBuffers(frameBuffer.resX, frameBuffer.resY);
        integrator.tracePrimaryRays(soup, imageId, streams[O]);
        integrator.computeIllumination(soup, materials, frameBuffer, finalImageBuffer, imageId, streams[O]);
    }
}

template <int S>
void DynamicRTEngine::rebuild(TwoLevelGrid& grid, FaceSoup<S>& soup, const KeyFrame& next) {
    builders[S].numTriangles = next.faceCount;
    builders[S].rebuild(grid, soup, streams[S]);
    uploadGridParameters(grid);
    // Ready for the next blend, which extends the bounds again.
    grid.bounds = BBox::empty();
}

template <bool tSimple>
void DynamicRTEngine::renderFrame(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next, float weight,
                                  const MaterialContainer& materials, FrameBuffer& frameBuffer,
                                  FrameBuffer& finalImageBuffer, int imageId, float& renderTime, float& buildTime) {
    device::Event start, middle, end;
    checkCudaCall(device::eventCreate(&start));
    checkCudaCall(device::eventCreate(&middle));
    checkCudaCall(device::eventCreate(&end));
    checkCudaCall(device::eventRecord(start, 0));
    if constexpr (tSimple)
        simpleIntegrator.prepare(static_cast<unsigned>(frameBuffer.resX) * static_cast<unsigned>(frameBuffer.resY));

    buildSlot = 1 - buildSlot;
    // Blend into storage s on stream s while storage o, built in the previous frame, is shaded.
    if (buildSlot == 0) {
        faceSoup0.interpolate(current, next, weight, streams[0], grid.bounds.min, grid.bounds.max);
        shade<tSimple, 1>(faceSoup1, materials, frameBuffer, finalImageBuffer, imageId);
    } else {
        faceSoup1.interpolate(current, next, weight, streams[1], grid.bounds.min, grid.bounds.max);
        shade<tSimple, 0>(faceSoup0, materials, frameBuffer, finalImageBuffer, imageId);
    }
    checkCudaCall(device::eventRecord(middle, 0));
    checkCudaCall(device::eventSynchronize(middle));

    if (buildSlot == 0)
        rebuild(grid, faceSoup0, next);
    else
        rebuild(grid, faceSoup1, next);
    checkCudaCall(device::eventRecord(end, 0));
    checkCudaCall(device::eventSynchronize(end));
    if constexpr (tSimple) simpleIntegrator.finish();

    checkCudaCall(device::eventElapsedTime(&renderTime, start, middle));
    checkCudaCall(device::eventElapsedTime(&buildTime, middle, end));
    checkCudaCall(device::eventDestroy(start));
    checkCudaCall(device::eventDestroy(middle));
    checkCudaCall(device::eventDestroy(end));
}

void DynamicRTEngine::renderFrameSimple(TwoLevelGrid& grid, const KeyFrame& current, const KeyFrame& next,
                                        float weight, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                                        FrameBuffer& finalImageBuffer, int imageId, float& renderTime,
                                        float& buildTime) {
    renderFrame<true>(grid, current, next, weight, materials, frameBuffer, finalImageBuffer, imageId, renderTime,
                      buildTime);
}

void DynamicRTEngine::renderFrameDirectIllumination(TwoLevelGrid& grid, const KeyFrame& current,
                                                    const KeyFrame& next, float weight,
                                                    const MaterialContainer& materials, FrameBuffer& frameBuffer,
                                                    FrameBuffer& finalImageBuffer, int imageId, float& renderTime,
                                                    float& buildTime) {
    renderFrame<false>(grid, current, next, weight, materials, frameBuffer, finalImageBuffer, imageId, renderTime,
                       buildTime);
}
