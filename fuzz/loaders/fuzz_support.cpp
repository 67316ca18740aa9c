// The fuzz targets read text only: ".qlnx" models are not part of them.
#include "Loaders/QuillonConversion.h"

void convertQuillonScene(const std::string&) {}
