#pragma once

#include <cstdio>
#include <vector>

#include "quillon/Export.h"
#include "quillon/Scene.h"

// The scene list is part of the interface; the library provides its instantiation.
extern template class std::vector<Quillon::Scene*>;

namespace Quillon {

// Reads model files and keeps every scene it has read until it is destroyed or told to
// delete one. A file it cannot use ends the process (message on the standard error stream,
// exit code 666).
class QUILLON_API Importer {
public:
    Importer();
    ~Importer();
    // A copy holds copies of the scenes, so each importer destroys only its own.
    Importer(const Importer& other);
    Importer& operator=(const Importer& other);

    // The scene of fileName, read now (*loaded = true) or found among the scenes read before
    // (*loaded = false). flags is kept for compatibility and has no effect.
    Scene* Load(const char* fileName, bool* loaded = nullptr, unsigned flags = 0);

    // Destroys the first scene read under exactly this name; false when there is none.
    bool DeleteAll(const char* fileName);
    // Destroys this scene if this importer holds it; false otherwise.
    bool DeleteAll(Scene* scene);

protected:
    Scene* isExistingScene(const char* fileName);
    void readHeader(Scene* scene, std::FILE* file);
    void readVersion(Scene* scene, std::FILE* file);
    void readMaterials(Scene* scene, std::FILE* file);
    void readMeshes(Scene* scene, std::FILE* file);
    void readBones(Scene* scene, std::FILE* file);
    void readAnimations(Scene* scene, std::FILE* file);
    unsigned getMaterialIndex(const Scene* scene, const char* name);

private:
    QUILLON_LOCAL void clear();

    std::vector<Scene*> m_scenes;
};

} // namespace Quillon
