// A short mutation probe through the program (see ModelMutation.h): fixed seeds, a few runs per
// model file, so the suite stays quick; tools/model-mutation-probe runs the same for longer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Hardening/ModelMutation.h"

TEST(ModelMutation, EveryRunEndsWithStatusZeroOrOneAndRefusalsAreOneLine) {
    char pattern[] = "/tmp/velkor-mutation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The real scenes are left to the long probe: the generated files cover every format.
    const std::vector<mutation::Sample> samples = mutation::writeSamples(dir, "");
    ASSERT_GE(samples.size(), 9u) << "models in glTF, binary glTF, Collada, FBX, OBJ and OBJ key frames";
    mutation::Tally tally;
    for (std::uint64_t seed = 1; seed <= 6; ++seed)
        for (const mutation::Sample& sample : samples) mutation::probe(VELKOR_EXECUTABLE, dir, sample, seed, 120.0, 512, tally);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(tally.exit0 + tally.exit1, tally.runs);
    for (const std::string& problem : tally.problems) ADD_FAILURE() << problem;
    // Both outcomes occur: the mutations neither all break nor all spare the files.
    EXPECT_GT(tally.exit0, 0u);
    EXPECT_GT(tally.exit1, 0u);
}
