#pragma once
// Runs the model importer (velkor-import) as a child process with limits, and collects what it
// writes on its pipe. A file that crashes the import library, loops or eats all memory then
// ends the child, never the program.

#include <cstdint>
#include <string>
#include <vector>

struct ImporterLimits {
    double wallSeconds = 600;         // the child is killed after this much real time
    unsigned cpuSeconds = 600;        // and stopped by the system after this much CPU time
    std::uint64_t addressBytes = 0;   // its address space; 0: no limit
    std::uint64_t outputBytes = 0;    // the most the parent reads from it; 0: no limit
};

// Ten minutes, of real and of CPU time, unless VELKOR_IMPORT_TIMEOUT gives the seconds (both);
// address space and output three quarters of the machine's memory unless VELKOR_IMPORT_MEMORY
// gives the mebibytes (no address space limit in sanitizer builds, whose shadow memory needs
// the whole address space).
ImporterLimits importerLimits();

// The importer program; by default velkor-import in the running program's folder. Tests, whose
// programs live elsewhere in the build tree, set it.
std::string& importerProgram();

struct ImporterRun {
    std::vector<unsigned char> output;  // what the child wrote on its pipe
    // Empty when the child ended with status 0; otherwise why it did not, worded to follow
    // "the importer ...": "stopped on signal 11 (segmentation fault)".
    std::string failure;
};

// Starts the importer with `arguments` (after the program name): file descriptors 0 and 2 on
// /dev/null, 1 the program's standard output (its progress lines), 3 the pipe; nothing else
// is inherited. Returns once the child has ended.
ImporterRun runImporter(const std::vector<std::string>& arguments, const ImporterLimits& limits);
