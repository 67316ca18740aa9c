/*
 * Holds the surface description of one material: six colours, the texture map names, the
 * material's own name and shader file name, and five scalar factors. Outside code reads it through
 * const getters, while Importer fills the private fields directly from a model file. The texts are
 * stored inline, so apart from one borrowed pointer a material owns all its data.
 */
#pragma once

#include "quillon/Export.h"
#include "quillon/Types.h"

namespace Quillon {

class Importer;

class QUILLON_API Material {
public:
    Material();
    ~Material();
    Material(const Material& other);
    Material& operator=(const Material& other);

    const ColorF& GetAmbientColor() const { return m_ambientColor; }
    const ColorF& GetSpecularColor() const { return m_specularColor; }
    const ColorF& GetEmissiveColor() const { return m_emissiveColor; }
    const ColorF& GetDiffuseColor() const { return m_diffuseColor; }
    const ColorF& GetReflectiveColor() const { return m_reflectiveColor; }
    const ColorF& GetTransparentColor() const { return m_transparentColor; }

    const char* GetDiffuseMap() const { return m_diffuseMap; }
    const char* GetEmissiveMap() const { return m_emissiveMap; }
    const char* GetSpecularMap() const { return m_specularMap; }
    const char* GetNormalMap() const { return m_normalMap; }
    const char* GetParallaxMap() const { return m_parallaxMap; }
    const char* GetAmbientMap() const { return m_ambientMap; }
    const char* GetDisplacementMap() const { return m_displacementMap; }
    const char* GetLightMap() const { return m_lightMap; }
    const char* GetOpacityMap() const { return m_opacityMap; }
    const char* GetReflectionMap() const { return m_reflectionMap; }
    const char* GetGlowMap() const { return m_glowMap; }
    const char* GetTransparencyMap() const { return m_transparencyMap; }

    const char* GetName() const { return m_name; }
    const char* GetShaderFileName() const { return m_shaderFileName; }
    // The file name of the scene the material was read with (not owned by the material).
    const char* GetModelFileName() const { return m_modelFileName; }

    float GetReflectivity() const { return m_reflectivity; }
    float GetTransparency() const { return m_transparency; }
    float GetSpecularPower() const { return m_specularPower; }
    float GetGlow() const { return m_glow; }
    float GetDiffuseCoeff() const { return m_diffuseCoeff; }

private:
    // There are no setters: Importer stores what it reads, and Scene redirects m_modelFileName in
    // the materials it copies.
    friend class Importer;
    friend class Scene;

    // Importer reads each colour as one raw 16-byte block, so ColorF has to stay four packed
    // floats in r, g, b, a order.
    ColorF m_ambientColor;
    ColorF m_specularColor;
    ColorF m_emissiveColor;
    ColorF m_diffuseColor;
    ColorF m_reflectiveColor;
    ColorF m_transparentColor;

    // The constructor zero-fills these blocks, so a map that was not set reads as an empty text,
    // not as null.
    char m_diffuseMap[textSize];
    char m_emissiveMap[textSize];
    char m_specularMap[textSize];
    char m_normalMap[textSize];
    char m_parallaxMap[textSize];
    char m_ambientMap[textSize];
    char m_displacementMap[textSize];
    char m_lightMap[textSize];
    char m_opacityMap[textSize];
    char m_reflectionMap[textSize];
    char m_glowMap[textSize];
    char m_transparencyMap[textSize];

    char m_name[textSize];
    char m_shaderFileName[textSize];
    // Points at the m_fileName block of the scene that was read. Copying a material copies the
    // bare pointer, so a material a caller has copied out may use it only while that scene exists.
    const char* m_modelFileName;

    float m_reflectivity;
    float m_transparency;
    float m_specularPower;
    float m_glow;
    float m_diffuseCoeff;
};

} // namespace Quillon
