#pragma once

// Everything a user of the library needs.
#include "quillon/Animation.h"
#include "quillon/Bone.h"
#include "quillon/Importer.h"
#include "quillon/Material.h"
#include "quillon/Mesh.h"
#include "quillon/Scene.h"
#include "quillon/Types.h"
