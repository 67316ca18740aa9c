#pragma once
// The device camera: the frame's camera condensed into the four vectors a primary ray
// needs. Directions are not normalised; the image plane lies at distance 1 along the
// view direction, so hit distances are measured in units of each ray's own length.

#include "Core/Algebra.h"
#include "Device/api/Device.h"

struct CameraRecord {
    vec3f position;         // origin of every primary ray
    vec3f cornerDirection;  // direction through the top-left corner of pixel (0, 0)
    vec3f pixelStepX;       // change of direction per pixel to the right
    vec3f pixelStepY;       // change of direction per pixel downwards (row 0 is the top row)

    // Direction through the sample (sx, sy), in pixels from the top-left image corner.
    VELKOR_HOST_DEVICE vec3f direction(float sx, float sy) const {
        const float corner[3] = {cornerDirection.x, cornerDirection.y, cornerDirection.z};
        const float stepX[3] = {pixelStepX.x, pixelStepX.y, pixelStepX.z};
        const float stepY[3] = {pixelStepY.x, pixelStepY.y, pixelStepY.z};
        float d[3];
        laneCameraDirection(corner, stepX, stepY, sx, sy, d);
        return vec3f(d[0], d[1], d[2]);
    }

    // The same written over a lane type F (a sample per lane), the record as float triples.
    template <class F>
    VELKOR_HOST_DEVICE static void laneCameraDirection(const float* aCorner, const float* aStepX, const float* aStepY,
                                                       const F& sx, const F& sy, F* oDirection) {
        for (int c = 0; c < 3; ++c) oDirection[c] = aCorner[c] + aStepX[c] * sx + aStepY[c] * sy;
    }
};

static_assert(sizeof(CameraRecord) == 48, "the camera record is uploaded as 48 raw bytes");

// Host: the record for a camera at `position` looking along `orientation` (any positive
// length) with the vertical field of view `fovDegrees` over a resX x resY image.
// An `up` parallel to `orientation` (or zero) is replaced as usableViewAxes says.
CameraRecord buildCameraRecord(const vec3f& position, const vec3f& orientation, const vec3f& up,
                               float fovDegrees, int resX, int resY);

extern VELKOR_CONSTANT CameraRecord dcCamera;
