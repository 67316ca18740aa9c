#pragma once
// Stages a model read by the Quillon library into modelStaging(), after loadModel has
// cleared the lists and entered the material "Default".

#include <string>

struct ModelStaging;

void convertQuillonScene(const std::string& fileName);

// The same, into the given staging lists.
void convertQuillonScene(const std::string& fileName, ModelStaging& staging);
