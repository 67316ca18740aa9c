#pragma once
// Stages a model read by the Quillon library into modelStaging(), after loadModel has
// cleared the lists and entered the material "Default".

#include <string>

void convertQuillonScene(const std::string& fileName);
