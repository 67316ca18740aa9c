// The grid's constant record and textures, defined once for the whole program.
#include "Control/Structure/TwoLevelGrid.h"

VELKOR_CONSTANT GridParameters dcGridParameters;
VELKOR_CONSTANT device::Texture3D<uint2> texTopLevelCells;
VELKOR_CONSTANT device::Texture1D<uint2> texLeafCells;
