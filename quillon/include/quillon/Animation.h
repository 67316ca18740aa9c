/*
 * Describes keyed motion for bones: an Animation has a name, timing values and a counted array of
 * channels, and each channel ties a Bone pointer to position, scale and rotation keys. Callers
 * read a count first and then index the matching array themselves, as the getters hand out
 * internal pointers unchecked. Both classes hold raw pointers and declare their own copy
 * operations and destructors.
 */
#pragma once

#include "quillon/Export.h"
#include "quillon/Types.h"

namespace Quillon {

class Bone;

// Animations are part of the scene classes but the importer never creates them.
class QUILLON_API AnimChannel {
public:
    AnimChannel();
    AnimChannel(const AnimChannel& other);
    AnimChannel& operator=(const AnimChannel& other);
    virtual ~AnimChannel();

    const Bone* GetBone() const { return m_bone; }
    unsigned GetKeyCount() const { return m_keyCount; }
    const Float3* GetPositions() const { return m_positions; }
    const Float3* GetScales() const { return m_scales; }
    const Quaternion* GetRotations() const { return m_rotations; }

private:
    QUILLON_LOCAL void release();
    QUILLON_LOCAL void copyFrom(const AnimChannel& other);

    const Bone* m_bone;
    // The only count in the channel, next to three separate key arrays.
    unsigned m_keyCount;
    Float3* m_positions;
    Float3* m_scales;
    Quaternion* m_rotations;
};

class QUILLON_API Animation {
public:
    Animation();
    Animation(const Animation& other);
    Animation& operator=(const Animation& other);
    virtual ~Animation();

    unsigned GetChannelCount() const { return m_channelCount; }
    const AnimChannel* GetChannels() const { return m_channels; }
    const char* GetName() const { return m_name; }
    float GetFramesPerSecond() const { return m_framesPerSecond; }
    float GetDuration() const { return m_duration; }
    float GetStart() const { return m_start; }
    float GetEnd() const { return m_end; }

private:
    QUILLON_LOCAL void copyFrom(const Animation& other);

    unsigned m_channelCount;
    AnimChannel* m_channels;
    // Stored inside the object, so the pointer from GetName is valid only while the animation
    // exists.
    char m_name[textSize];
    float m_framesPerSecond;
    float m_duration;
    float m_start;
    float m_end;
};

} // namespace Quillon
