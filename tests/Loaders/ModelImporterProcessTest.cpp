// The importer process seen from the program: an importer that crashes, aborts, hangs or
// answers nonsense becomes one line naming the file, and the child gets nothing of the
// program's but its own descriptors and runs within its limits. The faults are the importer's
// test-only switch VELKOR_IMPORTER_FAULT, which the program passes on with its environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Loaders/LoaderTestSupport.h"
#include "Loaders/import/ImporterProcess.h"
#include "Loaders/import/ModelImport.h"
#include "Models/TestModels.h"

namespace {

class ImporterProcess : public testing::Test {
protected:
    void SetUp() override { gltf::write(test_models::staticCube(), cube); }

    // The message of importModel, and the standard error of loadModelAnimation (which must say
    // the same, on one line, and leave no key frames).
    std::string refusal() {
        ImportedModel model;
        std::string error;
        EXPECT_FALSE(importModel(cube, ModelRequest(), model, &error));
        KeyFrameAnimation animation;
        bool loaded = true;
        const std::string err = stderrOf([&] { stdoutOf([&] { loaded = loadModelAnimation(cube, ModelRequest(), animation); }); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(animation.frameCount, 0u);
        EXPECT_EQ(err, error + "\n");
        return error;
    }

    TempDir dir;
    const std::string cube = dir.path() + "/cube.glb";
};

}  // namespace

TEST_F(ImporterProcess, ImporterFailuresBecomeOneLineNamingTheFile) {
    struct Case {
        const char* fault;
        const char* timeout;
        std::string message;
    } cases[] = {
        {"segv", "600", "the importer stopped on signal 11 (segmentation fault)."},
        {"abort", "600", "the importer stopped on signal 6 (aborted)."},
        {"hang", "1", "the importer took longer than 1 s and was stopped."},
        {"garbage", "600", "the importer's answer is unusable (a section longer than the stream)."},
#ifndef VELKOR_SANITIZE
        // The address space limit (none in sanitizer builds) holds a child that wants it all.
        {"hog", "600", "the importer ran out of memory."},
#endif
    };
    for (const Case& c : cases) {
        ScopedEnv fault("VELKOR_IMPORTER_FAULT", c.fault);
        ScopedEnv timeout("VELKOR_IMPORT_TIMEOUT", c.timeout);
        ScopedEnv memory("VELKOR_IMPORT_MEMORY", "512");
        EXPECT_EQ(refusal(), "Cannot read model " + cube + ": " + c.message) << c.fault;
    }
}

TEST_F(ImporterProcess, MissingImporterProgramIsNamed) {
    const std::string saved = importerProgram();
    importerProgram() = dir.path() + "/nowhere/velkor-import";
    const std::string message = refusal();
    importerProgram() = saved;
    EXPECT_EQ(message, "Cannot read model " + cube + ": the importer program " + dir.path() +
                           "/nowhere/velkor-import is missing.");
}

// A descriptor the program holds open (not close-on-exec) stays out of the child, and the
// child runs with the CPU time and address space limits.
TEST_F(ImporterProcess, ChildHasOnlyItsOwnDescriptorsAndItsLimits) {
    const int open = ::open(cube.c_str(), O_RDONLY);
    ASSERT_GE(open, 0);
    const int high = fcntl(open, F_DUPFD, 40);
    ScopedEnv fault("VELKOR_IMPORTER_FAULT", "report");
    ImportedModel model;
    std::string report;
    EXPECT_FALSE(importModel(cube, ModelRequest(), model, &report));
    ::close(open);
    ::close(high);
    const ImporterLimits limits = importerLimits();
    const std::string address = limits.addressBytes > 0 ? std::to_string(limits.addressBytes) : "unlimited";
    EXPECT_EQ(report, "descriptors 0 1 2 3; cpu " + std::to_string(limits.cpuSeconds) + "; address " + address);
}

TEST_F(ImporterProcess, ImportedModelMatchesTheFile) {
    ImportedModel model;
    std::string error;
    ASSERT_TRUE(importModel(cube, ModelRequest(), model, &error)) << error;
    EXPECT_EQ(model.frameCount, 1u);
    EXPECT_EQ(model.faces.size(), 12u);
    EXPECT_EQ(model.vertexCount * 3 * model.frameCount, model.positions.size());
    const Material& red = model.materials.at(static_cast<std::size_t>(model.faces[0].material));
    EXPECT_EQ(red.name, "red");
    EXPECT_NEAR(red.diffuse.x, 0.8f, 1e-6f) << "not finalised";
}
