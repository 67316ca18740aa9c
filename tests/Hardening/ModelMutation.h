#pragma once
// A mutation probe through the program: model files (glTF, binary glTF, Collada, FBX, OBJ, and
// OBJ key frames of a scene) with bytes changed, cut or repeated, each given to velkor headless.
// Every run must end with status 0 or 1, never a signal or a hang, and a refusal (status 1) is
// one line that names the file. Used by the suite (a few seeds) and by the long probe program.

#include <cstdint>
#include <string>
#include <vector>

namespace mutation {

// One file of the probe: the name velkor is given (a model, or a scene configuration), the file
// that is mutated (the model itself or one of the scene's key frames) and its original bytes.
struct Sample {
    std::string argument;
    std::string mutated;
    std::string bytes;
};

// Writes the samples into `dir`: generated models in every format the import reads, and the
// real models of `sharedScenes` when that folder exists (empty: none).
std::vector<Sample> writeSamples(const std::string& dir, const std::string& sharedScenes);

// The bytes of `original` changed by one to three mutations chosen by `seed`.
std::string mutate(const std::string& original, std::uint64_t seed);

struct Tally {
    unsigned runs = 0, exit0 = 0, exit1 = 0, signals = 0, hangs = 0, otherStatus = 0, badRefusals = 0;
    unsigned importerStopped = 0;  // refusals because the importer process crashed, hung or was stopped
    std::vector<std::string> problems;  // one line per run that broke a rule, with its seed
    double slowestSeconds = 0;          // the longest run, and which it was
    std::string slowest;
};

// Writes the mutation of `sample` for `seed`, runs velkor on it in `dir` and counts the outcome.
// The importer gets `importMemoryMiB` of address space: a mutated count can make it fill all
// it is given, which takes long (and the machine's memory) with the default.
void probe(const std::string& velkor, const std::string& dir, const Sample& sample, std::uint64_t seed,
           double timeoutSeconds, unsigned importMemoryMiB, Tally& tally);

}  // namespace mutation
