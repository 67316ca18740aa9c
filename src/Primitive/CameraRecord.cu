#include "Primitive/CameraRecord.h"

#include <cmath>

#include "Primitive/Camera.h"

VELKOR_CONSTANT CameraRecord dcCamera;

CameraRecord buildCameraRecord(const vec3f& position, const vec3f& orientation, const vec3f& up,
                               float fovDegrees, int resX, int resY) {
    const ViewAxes axes = usableViewAxes(orientation, up);
    const vec3f viewDir = axes.orientation / axes.orientation.len();
    vec3f right = viewDir ^ axes.up;
    right = right / right.len();
    // With a conventional up vector this axis points down the image: rows grow downwards.
    vec3f down = viewDir ^ right;
    down = down / down.len();

    const float halfHeight = std::tan(fovDegrees * 3.1415927f / 180.f * 0.5f);
    const float aspect = static_cast<float>(resX) / static_cast<float>(resY);
    const vec3f width = right * (2.f * halfHeight * aspect);
    const vec3f height = down * (2.f * halfHeight);

    CameraRecord record;
    record.position = position;
    record.pixelStepX = width / static_cast<float>(resX);
    record.pixelStepY = height / static_cast<float>(resY);
    record.cornerDirection = viewDir - width * 0.5f - height * 0.5f;
    return record;
}
