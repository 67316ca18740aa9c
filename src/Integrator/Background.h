#pragma once
// The colour of rays that hit nothing, one float constant per channel.

#include "Core/Algebra.h"
#include "Device/api/Device.h"
#include "Device/api/Qualifiers.h"

extern VELKOR_CONSTANT float dcBACKGROUND_R;
extern VELKOR_CONSTANT float dcBACKGROUND_G;
extern VELKOR_CONSTANT float dcBACKGROUND_B;

// Three separate uploads, R, G, B in that order (blocking, ordered after earlier work).
void uploadBackgroundColor(const vec3f& color);

VELKOR_DEVICE inline vec3f backgroundColor() { return vec3f(dcBACKGROUND_R, dcBACKGROUND_G, dcBACKGROUND_B); }
