/*
 * Generates valid model files, damages one at a time from a seed, and sorts how the program ends
 * on it into a tally. writeSamples comes first: it creates the files and keeps their intact bytes
 * in the samples. probe then derives the damage from those bytes through mutate, overwrites the
 * file on disk, starts the program and classifies its exit. Because the intact bytes stay in
 * memory, damage does not build up between probes. Probes of one sample share its file on disk, so
 * they must run one after another.
 */
#include "Hardening/ModelMutation.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "Application/ProgramRun.h"
#include "Models/TestModels.h"

namespace mutation {

namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a program is started on the file. Opening truncates, so a shorter mutation keeps no
    // tail of a longer one.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The model re-exported by the import library in another format ("collada", "fbx", "obj").
bool exported(const fs::path& from, const fs::path& to, const char* format) {
    // The scene belongs to the importer, which therefore has to live until the export is done.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(from.string(), 0);
    if (scene == nullptr) return false;
    Assimp::Exporter exporter;
    return exporter.Export(scene, format, to.string()) == aiReturn_SUCCESS;
}

Sample modelSample(const fs::path& file) { return {file.filename().string(), file.string(), bytesOf(file)}; }

}  // namespace

std::vector<Sample> writeSamples(const std::string& dir, const std::string& sharedScenes) {
    const fs::path d(dir);
    std::vector<Sample> samples;
    gltf::write(test_models::walkingFigure(3), (d / "figure.glb").string());
    gltf::write(test_models::breathingBlob(8), (d / "blob.gltf").string());
    gltf::write(test_models::skinnedBar(), (d / "bar.gltf").string());
    gltf::Document loose = test_models::skinnedBar();
    loose.skins[0].inverseBindMatrices.clear();
    gltf::write(loose, (d / "loose.glb").string());
    gltf::write(test_models::rigidHierarchy(), (d / "rigid.glb").string());
    gltf::write(test_models::staticCube(), (d / "cube.glb").string());
    // cube.glb is left out: it only feeds the Collada and OBJ exports below.
    for (const char* name : {"figure.glb", "blob.gltf", "bar.gltf", "loose.glb", "rigid.glb"})
        samples.push_back(modelSample(d / name));
    // An export that fails just drops its sample. Without shared scenes there are at most 5 + 5 +
    // 1 = 11 samples and the suite's test asks for 9, so it tolerates two failed exports.
    if (exported(d / "figure.glb", d / "figure.dae", "collada")) samples.push_back(modelSample(d / "figure.dae"));
    if (exported(d / "cube.glb", d / "cube.dae", "collada")) samples.push_back(modelSample(d / "cube.dae"));
    if (exported(d / "figure.glb", d / "figure.fbx", "fbx")) samples.push_back(modelSample(d / "figure.fbx"));
    if (exported(d / "rigid.glb", d / "rigid.fbx", "fbxa")) samples.push_back(modelSample(d / "rigid.fbx"));
    if (exported(d / "cube.glb", d / "cube.obj", "obj")) samples.push_back(modelSample(d / "cube.obj"));

    // OBJ key frames of a scene: the middle one of three is mutated.
    const std::string frame = "mtllib frame.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n"
                              "usemtl red\nf 1/1/1 2/1/1 3/1/1\nf 1 3 4\n";
    writeBytes(d / "frame.mtl", "newmtl red\nKd 0.8 0.1 0.1\nKs 0.2 0.2 0.2\nNs 10\nKe 0 0 0\n");
    for (int k = 0; k < 3; ++k) writeBytes(d / ("frame" + std::to_string(k) + ".obj"), frame);
    writeBytes(d / "frames.cfg", "frame prefix = frame\nframe suffix = .obj\nframe number = 3\nframe step = 0.5\n");
    // Here the argument and the mutated file differ: the program is given the configuration, while
    // only frame1.obj is damaged and frames 0 and 2 stay intact.
    samples.push_back({"frames.cfg", (d / "frame1.obj").string(), frame});

    // Real models: an OBJ key frame of each shared scene, read as a model of its own.
    if (!sharedScenes.empty() && fs::is_directory(sharedScenes)) {
        for (const char* file : {"horse-gallop/horse00.obj", "cat-run/cat00.obj", "cornell-box/original0.obj"}) {
            const fs::path from = fs::path(sharedScenes) / file;
            if (!fs::exists(from)) continue;
            // Mutations overwrite this copy, so the shared scene itself is left untouched, and the
            // prefix keeps its name apart from the generated files.
            const fs::path to = d / ("real-" + from.filename().string());
            writeBytes(to, bytesOf(from));
            samples.push_back(modelSample(to));
        }
    }
    return samples;
}

// One generator supplies every choice, so adding, removing or reordering a draw changes what a
// seed reported earlier produces.
std::string mutate(const std::string& original, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes = original;
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    static const char* const numbers[] = {"0", "-1", "1e38", "-1e38", "3e9", "4294967295", "2147483648",
                                          "nan", "inf", "65536", "99999999999", "-0.0001"};
    const int count = 1 + static_cast<int>(random() % 3);
    // Cutting at 0 or removing the whole of a short file leaves nothing to index, so the loop
    // stops there.
    for (int m = 0; m < count && !bytes.empty(); ++m) {
        const std::size_t at = pick(bytes.size());
        switch (random() % 7) {
        case 0:  // a few bits flipped
            for (int b = 0; b < 4; ++b) bytes[pick(bytes.size())] ^= static_cast<char>(1u << (random() % 8));
            break;
        case 1: {  // a 32-bit value overwritten with an extreme one
            static const std::uint32_t extremes[] = {0u, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x10000u, 0x7f800000u};
            const std::uint32_t v = extremes[random() % 6];
            // Low byte first: 0x7fffffff is stored as ff ff ff 7f. The offset is not aligned, so
            // the value can straddle two fields, and near the end only the bytes that exist are
            // overwritten.
            for (int b = 0; b < 4 && at + b < bytes.size(); ++b) bytes[at + b] = static_cast<char>(v >> (8 * b));
            break;
        }
        case 2: {  // a number in text replaced with an extreme one
            std::size_t digit = bytes.find_first_of("0123456789", at);
            // With no digit from `at` onwards the search starts again at the front; bytes without
            // any digit stay unchanged.
            if (digit == std::string::npos) digit = bytes.find_first_of("0123456789");
            if (digit == std::string::npos) break;
            std::size_t end = digit;
            while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '.')) ++end;
            // Signs and exponents are not part of the run, and `at` may fall inside a number: in
            // 0.85 with `at` on the 8, putting in 3e9 gives 0.3e9.
            bytes.replace(digit, end - digit, numbers[random() % (sizeof numbers / sizeof numbers[0])]);
            break;
        }
        case 3:  // cut short
            bytes.resize(at);
            break;
        case 4: {  // a piece repeated
            const std::size_t length = std::min<std::size_t>(1 + pick(256), bytes.size() - at);
            bytes.insert(pick(bytes.size()), bytes.substr(at, length));
            break;
        }
        case 5: {  // a piece removed
            bytes.erase(at, std::min<std::size_t>(1 + pick(64), bytes.size() - at));
            break;
        }
        default:  // a run of bytes set to one value
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(1 + pick(16), bytes.size() - at),
                        static_cast<char>(random() % 2 ? 0xff : 0));
            break;
        }
    }
    return bytes;
}

void probe(const std::string& velkor, const std::string& dir, const Sample& sample, std::uint64_t seed,
           double timeoutSeconds, unsigned importMemoryMiB, Tally& tally) {
    writeBytes(sample.mutated, mutate(sample.bytes, seed));
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runWithPipes(velkor, {"--headless", "--size", "24x16", "--frames", "2", sample.argument}, dir,
                                        {{"VELKOR_THREADS", std::string("1")}, {"VELKOR_IMPORT_MEMORY", std::to_string(importMemoryMiB)}},
                                        timeoutSeconds);
    ++tally.runs;
    const std::string what = sample.argument + " seed " + std::to_string(seed) + ": ";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > tally.slowestSeconds) {
        tally.slowestSeconds = seconds;
        tally.slowest = what + "exit " + std::to_string(run.exitCode) + " " + run.err;
    }
    // A timeout is tested first, so it counts as a hang whatever exit code comes with it. The
    // branches exclude each other: hangs, signals, exit0, exit1 and otherStatus add up to runs.
    if (run.timedOut) {
        ++tally.hangs;
        tally.problems.push_back(what + "no end after " + std::to_string(timeoutSeconds) + " s");
    } else if (run.exitCode < 0) {
        ++tally.signals;
        tally.problems.push_back(what + "signal " + std::to_string(-run.exitCode));
    } else if (run.exitCode == 0) {
        ++tally.exit0;
    } else if (run.exitCode == 1) {
        ++tally.exit1;
        // A model is refused in exactly one line that names it. (OBJ key frames of a scene keep
        // their own documented messages, which may warn about skipped lines first.)
        const bool model = sample.argument.find(".cfg") == std::string::npos;
        // Recognised by this wording in the error output, for scenes too, so a reworded message
        // would silently leave the count at 0.
        if (run.err.find(": the importer ") != std::string::npos) ++tally.importerStopped;
        const auto lines = std::count(run.err.begin(), run.err.end(), '\n');
        // back() needs a non-empty string, and it is reached only when there is exactly one
        // newline. Empty output from a model has 0 lines and is a bad refusal, counted in addition
        // to exit1.
        if (model && (lines != 1 || run.err.back() != '\n' || run.err.find(sample.argument) == std::string::npos)) {
            ++tally.badRefusals;
            tally.problems.push_back(what + "refusal is not one line naming the file: " + run.err);
        }
    } else {
        ++tally.otherStatus;
        tally.problems.push_back(what + "status " + std::to_string(run.exitCode) + ": " + run.err);
    }
}

}  // namespace mutation
