// The model import's fuzz corpus, replayed in the suite: every seed, every seed cut short and
// seeds with bytes overwritten must give usable key frames or a refusal, never a broken scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Loaders/LoaderTestSupport.h"
#include "loaders/model_import_input.h"

namespace {

std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VELKOR_SOURCE_DIR) + "/fuzz/loaders/corpus/model_import"))
        files.push_back(entry.path());
    return files;
}

std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Empty when the input gives usable key frames or a refusal; otherwise the broken invariant.
std::string brokenBy(const std::vector<uint8_t>& input) {
    std::string why;
    stderrOf([&] { stdoutOf([&] { importModelInput(input.data(), input.size(), &why); }); });
    return why;
}

}  // namespace

TEST(ModelImportCorpus, SeedsTruncationsAndOverwrittenBytes) {
    const std::vector<std::filesystem::path> files = corpus();
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        const std::vector<uint8_t> seed = bytesOf(file);
        ASSERT_GT(seed.size(), 1u) << file;
        EXPECT_EQ(brokenBy(seed), "") << file;
        for (std::size_t cut : {seed.size() / 5, seed.size() / 2, seed.size() * 4 / 5, seed.size() - 1}) {
            const std::vector<uint8_t> shorter(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(brokenBy(shorter), "") << file << " cut to " << cut;
        }
        // Every 7th byte after the format byte set to 0xff: counts, indices and floats go wild.
        std::vector<uint8_t> wild = seed;
        for (std::size_t i = 1; i < wild.size(); i += 7) wild[i] = 0xff;
        EXPECT_EQ(brokenBy(wild), "") << file << " overwritten";
    }
}
