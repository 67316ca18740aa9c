/*
 * Loads a numbered series of model files as key frames and then cuts their memory use. Loading is
 * all or nothing: one unreadable file or differing face count drops the whole series. Compacting
 * afterwards trims the vertex and face arrays and lets later key frames borrow the face list of
 * key frame 0, which remains its owner.
 */
#include "Loaders/KeyFrameAnimation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Loaders/LoadProgress.h"
#include "Loaders/ModelStaging.h"
#include "Utils/CUDAUtil.h"

// Borrowed face lists are skipped by the KeyFrame destructor, so the order in which the key frames
// die does not matter.
KeyFrameAnimation::~KeyFrameAnimation() { delete[] frames; }

namespace {
// Zero counts as one digit; 100 is divided down to 10 and then 1, giving 3.
unsigned decimalDigits(unsigned value) {
    unsigned digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}
}  // namespace


bool KeyFrameAnimation::loadKeyFrames(const std::string& prefix, const std::string& suffix, unsigned count) {
    // Indices are zero-padded to the width of the last one: 24 frames give 00 ... 23.
    const unsigned width = count > 1 ? decimalDigits(count - 1) : 0;
    // The old key frames go before anything is loaded, so a count of 0 empties the animation and a
    // failed load does not bring them back.
    delete[] frames;
    frames = nullptr;
    frameCount = 0;
    if (count == 0) return true;
    frames = new KeyFrame[count];
    frameCount = count;
    LoadProgress reportProgress("Loaded", progressInterval);
    std::string firstName;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned digits = decimalDigits(i);
        std::string name = prefix;
        // For a single frame the width is 0 and the digits are 1: the test keeps the unsigned
        // subtraction from wrapping, and the name gets a plain "0".
        if (digits < width) name.append(width - digits, '0');
        name += std::to_string(i);
        name += suffix;
        bool loaded = frames[i].loadModel(name);
        if (i == 0) firstName = name;
        if (loaded && frames[i].faceCount != frames[0].faceCount) {
            std::fprintf(stderr,
                         "Key frame %s has %u faces, but key frame 0 (%s) has %u: every key frame must have "
                         "the faces of key frame 0.\n",
                         name.c_str(), frames[i].faceCount, firstName.c_str(), frames[0].faceCount);
            std::fflush(stderr);
            loaded = false;
        }
        if (!loaded) {
            delete[] frames;
            frames = nullptr;
            frameCount = 0;
            return false;
        }
        reportProgress(i + 1, count);
    }
    // The staging lists keep the largest model's storage between files; after the last one it
    // would stay resident for the whole run (about a key frame's size).
    modelStaging() = ModelStaging();
    return true;
}

namespace {
// Shrinks an owned array to its count (appends leave a quarter spare).
template <class T> void shrinkToCount(T*& array, unsigned count, unsigned& capacity) {
    if (array == nullptr || count == capacity) return;
    // A count of 0 gives null, which keeps the rule that an empty array has no storage.
    T* exact = count > 0 ? new T[count] : nullptr;
    std::copy(array, array + count, exact);
    delete[] array;
    array = exact;
    capacity = count;
}
}  // namespace

// Key frame 0 has to be shrunk before the others take its pointer, since shrinking replaces the
// array. A repeated call finds its count equal to its capacity and leaves the shared array where
// it is.
void KeyFrameAnimation::compact() {
    for (unsigned i = 0; i < frameCount; ++i) {
        KeyFrame& frame = frames[i];
        shrinkToCount(frame.vertices, frame.vertexCount, frame.vertexCapacity);
        if (!frame.facesShared) shrinkToCount(frame.faces, frame.faceCount, frame.faceCapacity);
        const KeyFrame& first = frames[0];
        // The counts are compared before memcmp, which reads faceCount records from both lists.
        // Face is ten 32-bit fields without padding, so equal bytes mean equal faces.
        if (i == 0 || frame.facesShared || frame.faceCount != first.faceCount || frame.faces == nullptr ||
            std::memcmp(frame.faces, first.faces, sizeof(Face) * frame.faceCount) != 0)
            continue;
        delete[] frame.faces;
        frame.faces = first.faces;
        // The capacity has to describe the borrowed array, because appendFace sizes its private
        // copy by it.
        frame.faceCapacity = first.faceCapacity;
        frame.facesShared = true;
    }
}
