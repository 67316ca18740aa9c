#pragma once
// Test models in other formats: a file read by the import library and written again by its
// exporter (format id, e.g. "collada" or "fbxa"); returns `to`.

#include <gtest/gtest.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <string>

inline std::string reexportModel(const std::string& from, const std::string& to, const char* format) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(from, 0);
    EXPECT_NE(scene, nullptr) << importer.GetErrorString();
    Assimp::Exporter exporter;
    EXPECT_EQ(exporter.Export(scene, format, to), aiReturn_SUCCESS) << exporter.GetErrorString();
    return to;
}
