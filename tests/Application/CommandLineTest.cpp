// The command line before anything starts: which mode an argument list selects, and what
// the program prints and returns for --help, --version and an unknown option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Application/CommandLine.h"
#include "Engine/cpu/PacketTraversal.h"
#include "ProgramRun.h"

namespace {

struct ParseCase {
    // Without the program name, which the test loop puts in front.
    std::vector<std::string> args;
    ProgramAction action;
    const char* config;  // window mode only
    const char* error;   // badOption only
};

// The rows pin down precedence as well as single options. Help wins even behind a config or
// headless options, but --version ahead of --help wins over it. --frames is accepted together with
// --headless and unknown without it, a lone "-" counts as a config name, and the value after
// --animation is not mistaken for the config.
TEST(CommandLine, SelectsModeConfigAndUnknownOption) {
    const ParseCase cases[] = {
        {{}, ProgramAction::window, nullptr, ""},
        {{"scene.cfg"}, ProgramAction::window, "scene.cfg", ""},
        {{"scene.cfg", "other.cfg"}, ProgramAction::window, "scene.cfg", ""},  // further ones ignored
        {{"-"}, ProgramAction::window, "-", ""},
        {{"scene.cfg", "-h"}, ProgramAction::help, nullptr, ""},
        {{"--headless", "--frames", "2", "--help"}, ProgramAction::help, nullptr, ""},
        {{"--version", "--help"}, ProgramAction::version, nullptr, ""},
        {{"--headless", "--frames", "2"}, ProgramAction::headless, nullptr, ""},
        {{"scene.cfg", "--headless"}, ProgramAction::headless, nullptr, ""},
        {{"--frames", "2"}, ProgramAction::badOption, nullptr, "unknown option --frames"},
        {{"scene.cfg", "-x"}, ProgramAction::badOption, nullptr, "unknown option -x"},
        {{"--animation", "walk", "figure.glb"}, ProgramAction::window, "figure.glb", ""},
        {{"figure.glb", "--animation", "2"}, ProgramAction::window, "figure.glb", ""},
        {{"figure.glb", "--animation"}, ProgramAction::badOption, nullptr, "missing value after --animation"},
    };
    for (const ParseCase& c : cases) {
        // The strings must outlive the parse because argv only points into them. All insertions
        // come before the first data() call, since growing the vector could move the strings and
        // leave those pointers dangling.
        std::vector<std::string> storage = {"velkor"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        // Ends the array with a null pointer as main's argv does; the count passed below comes
        // from storage and leaves it out.
        argv.push_back(nullptr);
        const CommandLine command = parseCommandLine(static_cast<int>(storage.size()), argv.data());
        std::string where;
        for (const std::string& a : c.args) where += " " + a;
        SCOPED_TRACE("velkor" + where);
        EXPECT_EQ(command.action, c.action);
        EXPECT_EQ(command.error, c.error);
        if (c.action == ProgramAction::window) {
            // The expected animation is derived from the row's shape, not stored in it: the window
            // rows with three arguments are the ones using --animation. The name follows the
            // option, so it is argument 1 when the option leads ("walk") and argument 2 when the
            // file leads ("2"). A new three-argument window row without the option would break
            // this derivation.
            EXPECT_EQ(command.animation, c.args.size() == 3 && c.action == ProgramAction::window
                                             ? (c.args[0] == "--animation" ? c.args[1] : c.args[2])
                                             : "");
            // The config is a C string, so the text has to be compared; EXPECT_EQ on two char
            // pointers would compare addresses.
            if (c.config == nullptr)
                EXPECT_EQ(command.config, nullptr);
            else
                EXPECT_STREQ(command.config, c.config);
        }
    }
}

// Parses the same model file with and without the flag. The config must be figure.glb both times,
// which shows that --no-stage does not take the following argument as its value.
TEST(CommandLine, NoStageForModels) {
    for (const bool given : {false, true}) {
        std::vector<std::string> storage = {"velkor", "figure.glb"};
        // Goes directly behind the program name, and before any pointer into storage is taken.
        if (given) storage.insert(storage.begin() + 1, "--no-stage");
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        const CommandLine command = parseCommandLine(static_cast<int>(storage.size()), argv.data());
        EXPECT_EQ(command.action, ProgramAction::window);
        EXPECT_STREQ(command.config, "figure.glb");
        EXPECT_EQ(command.noStage, given);
    }
}

// Runs the built program as a separate process, so the tests see its real exit code and both
// output streams.
class ProgramCommandLine : public ::testing::Test {
protected:
    // No display and no scene: whatever starts by mistake shows on the output or the exit code.
    ProgramRun run(const std::vector<std::string>& args, std::vector<EnvChange> env = {}) {
        // env is the function's own copy, so appending here leaves the caller's list unchanged.
        env.push_back({"DISPLAY", std::nullopt});
        env.push_back({"SDL_VIDEODRIVER", std::nullopt});
        return runWithPipes(VELKOR_BINARY, args, std::filesystem::temp_directory_path().string(), env);
    }
};

TEST_F(ProgramCommandLine, HelpPrintsBothFormsAndExitsZero) {
    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // Only these fragments of the help text are fixed; the rest of the wording can change without
    // touching the test.
    for (const char* part : {"velkor [config]", "velkor --headless", "--frames N", "--version", "F1", "README.md"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " missing from\n" << help.out;

    // Each of these must reproduce the first run's output exactly, wherever the help option stands
    // and whatever precedes it.
    const std::vector<std::vector<std::string>> sameText = {
        {"-h"}, {"scene.cfg", "--help"}, {"--headless", "--frames", "2", "-h"}};
    for (const auto& args : sameText) {
        const ProgramRun other = run(args);
        EXPECT_EQ(other.exitCode, 0) << args[0];
        EXPECT_EQ(other.out, help.out) << args[0];
        EXPECT_EQ(other.err, "") << args[0];
    }
}

TEST_F(ProgramCommandLine, UnknownOptionInWindowModeGivesReasonUsageAndTwo) {
    // Taken from a live run, so the error output is checked against the current help text.
    const std::string usage = run({"--help"}).out;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"}, {"scene.cfg", "-q"}}) {
        // The unknown option must be the last argument of each list, because the expected message
        // is built from args.back().
        const ProgramRun bad = run(args);
        EXPECT_EQ(bad.exitCode, 2) << args.back();
        EXPECT_EQ(bad.out, "") << args.back();
        EXPECT_EQ(bad.err, "velkor: unknown option " + args.back() + "\n" + usage);
    }
}

// The widest instruction set this processor offers among those built, found through the
// per-set lookup rather than the dispatcher's own choice.
std::string widestOffered() {
    // Ordered from widest to narrowest, so the first set with kernels is the answer.
    for (const char* name : {"avx512", "avx2", "sse2"})
        if (native_trace::packetKernelsFor(name) != nullptr) return name;
    return "none";
}

TEST_F(ProgramCommandLine, VersionNamesVersionBackendAndInstructionSetInUse) {
    struct Case {
        std::optional<std::string> isa;  // VELKOR_ISA
        std::string expected;
    };
    // On a processor where the widest set is sse2, all three rows expect the same text, so the
    // override shows an effect only on wider ones.
    const Case cases[] = {
        {std::nullopt, widestOffered()},
        {"sse2", "sse2"},
        {"nonsense", widestOffered()},  // an unknown name falls back, as the trace does
    };
    for (const Case& c : cases) {
        const ProgramRun version = run({"--version"}, {{"VELKOR_ISA", c.isa}});
        SCOPED_TRACE(c.isa.value_or("(unset)"));
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.err, "");
        // The whole output is compared, so an additional line or a changed order fails the test.
        EXPECT_EQ(version.out, std::string("velkor ") + VELKOR_PROJECT_VERSION + "\nbackend: cpu\ninstruction set: " +
                                   c.expected + "\n");
    }
}

}  // namespace
