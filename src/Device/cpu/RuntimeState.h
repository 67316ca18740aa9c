#pragma once
// State the cpu backend's runtime and executor share.

#include "Device/api/Device.h"

namespace device::cpu {

// Records a launch fault for getLastError on this host thread.
void setLastError(Error error);

}  // namespace device::cpu
