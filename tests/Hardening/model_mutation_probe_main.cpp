// The mutation probe for as long as it is given, for runs by hand (tools/model-mutation-probe):
//   model_mutation_probe VELKOR SECONDS [FIRST_SEED] [SHARED_SCENES] [IMPORT_MEMORY_MIB]
// Prints the tally and every run that broke a rule; exit status 1 when one did.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Hardening/ModelMutation.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: model_mutation_probe VELKOR SECONDS [FIRST_SEED] [SHARED_SCENES] [IMPORT_MEMORY_MIB]\n");
        return 2;
    }
    // The runs take place in the temporary folder, where a relative path to the program would no
    // longer resolve.
    const std::string velkor = std::filesystem::absolute(argv[1]).string();
    const double seconds = std::atof(argv[2]);
    std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const std::string shared = argc > 4 ? argv[4] : "";
    const unsigned memory = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 4096;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/velkor-mutation-probe-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::vector<mutation::Sample> samples = mutation::writeSamples(pattern, shared);
    std::printf("%zu files:", samples.size());
    for (const auto& s : samples) std::printf(" %s", std::filesystem::path(s.mutated).filename().c_str());
    std::printf("\n");
    mutation::Tally tally;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t next = 0;
    // The clock is read only between runs, so the last one can pass the deadline by about its 60 s
    // limit. The samples take turns on one seed before the next begins: with 11 samples, run 12 is
    // the first with the second seed.
    while (std::chrono::steady_clock::now() < end) {
        mutation::probe(velkor, pattern, samples[next], seed, 60.0, memory, tally);
        if (++next == samples.size()) {
            next = 0;
            ++seed;
        }
    }
    // The mutated files go too; a problem is rebuilt from the sample name and seed in its line.
    std::filesystem::remove_all(pattern);
    for (const std::string& problem : tally.problems) std::printf("PROBLEM %s\n", problem.c_str());
    std::printf("slowest run %.2f s: %s", tally.slowestSeconds, tally.slowest.c_str());
    // The seed printed is the one next in turn, so it may have been run on just some samples, or
    // on none.
    std::printf("runs %u, exit 0: %u, exit 1: %u, signals %u, hangs %u, other status %u, refusals not one line naming "
                "the file %u, of the refusals the importer process stopped %u (seeds up to %llu)\n",
                tally.runs, tally.exit0, tally.exit1, tally.signals, tally.hangs, tally.otherStatus, tally.badRefusals,
                tally.importerStopped,
                static_cast<unsigned long long>(seed));
    return tally.problems.empty() ? 0 : 1;
}
