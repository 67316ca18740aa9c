// The configuration, camera, camera path and light-source readers. The first byte chooses
// the reader (unless VELKOR_FUZZ_READER fixes it, so that each reader gets a run of its own);
// the rest is the file's text.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "Loaders/CameraManager.h"
#include "Loaders/CameraPath.h"
#include "Loaders/LightSourceLoader.h"
#include "Loaders/SceneConfigurationReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t maxLine = (data[0] & 0x80) ? 16 : LineReader::defaultMaxLineLength;
#if defined(VELKOR_FUZZ_READER)
    const int reader = VELKOR_FUZZ_READER;
#else
    const int reader = data[0] % 4;
#endif
    switch (reader) {
    case 0: {
        LineReader lines = LineReader::fromText(text, maxLine);
        const SceneConfiguration c = SceneConfigurationReader::parse(lines, "fuzz.cfg");
        if (c.numFrames < 0 || c.numFrames > SceneConfigurationReader::maxFrames) __builtin_trap();
        if (c.haveFramePrefix == c.framePrefix.empty()) __builtin_trap();
        break;
    }
    case 1: {
        Camera camera;
        LineReader lines = LineReader::fromText(text, maxLine);
        CameraManager::read(camera, lines);
        // Whatever the file says, the axes a view is built from stay finite.
        if (!std::isfinite(camera.right % camera.right) || !std::isfinite(camera.up % camera.up) ||
            !std::isfinite(camera.orientation % camera.orientation))
            __builtin_trap();
        break;
    }
    case 2: {
        CameraPath path;
        path.parse(text);
        if (path.pathPositions.size() > CameraPath::maxFrame || path.pathRotations.size() > CameraPath::maxFrame)
            __builtin_trap();
        break;
    }
    case 3: {
        LineReader lines = LineReader::fromText(text, maxLine);
        const LightSource light = LightSourceLoader::load(lines);
        KeyFrame frame;
        addLightGeometry(light, frame);
        LightSource derived;
        deriveLightFromEmitters(derived, frame);
        break;
    }
    }
    return 0;
}
