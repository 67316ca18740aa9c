#pragma once

#include "Loaders/KeyFrameAnimation.h"

// Turns file colours into the reflectances the shading expects: diffuse and specular are
// capped so that together they stay within 0.99 per channel, then divided by pi, the
// specular part with the normalisation (n + 2) / 2 of a Phong lobe of exponent n.
void finalizeMaterial(Material& material);
