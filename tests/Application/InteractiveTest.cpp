// The interactive program end to end: velkor in a real window on a private X server, driven by
// xdotool key events and answers on its standard input, on a small room the tests write. Skipped
// when Xvfb or xdotool are missing (scripts/setup installs both).
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SmallRoomScene.h"
#include "VelkorProcess.h"
#include "XvfbServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first frame may take a while on the cpu device backend.
constexpr double kFrameTimeout = 300.0;

struct Png {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

bool readPng(const fs::path& path, Png& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
}

// "Fps: <fps> (render: <ms> build: <ms>) spp: <n>" with the padding of each number (a value just
// under a threshold that rounds up to it keeps its blank, as in " 10.0").
const std::regex kCaption(
    R"(^Fps: ( \d\.\d| 10\.0|\d{2,}\.\d) \(render: (  \d\.\d|  10\.0| \d{2}\.\d| 100\.0|\d{3,}\.\d))"
    R"( build: ( \d\.\d| 10\.0|\d{2,}\.\d)\) spp: (\d+)$)");

int sppOf(const std::string& caption) {
    std::smatch m;
    return std::regex_match(caption, m, kCaption) ? std::stoi(m[4]) : -1;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class InteractiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!server->available()) GTEST_SKIP() << "Xvfb is not available";
        if (commandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not available";
        std::string pattern = (fs::temp_directory_path() / "velkor-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        small_room::write(dir);
    }
    void TearDown() override {
        app.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string xdotool(const std::string& args) {
        return commandOutput("DISPLAY=" + server->display() + " xdotool " + args + " 2>/dev/null");
    }

    // Starts the program in the scene copy and waits for its window and first frame.
    void start(const std::vector<std::string>& args = {}) {
        app = std::make_unique<VelkorProcess>(VELKOR_BINARY, args, dir, server->display());
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(waitUntil(
            [&] {
                window = xdotool("search --name '^(Fps|Velkor)'");
                return !window.empty() || !app->running();
            },
            kFrameTimeout))
            << "no window\n" << app->err();
        ASSERT_FALSE(window.empty()) << "exited early\n" << app->out() << app->err();
        window = window.substr(0, window.find('\n'));
        ASSERT_TRUE(waitUntil([&] { return sppOf(caption()) >= 1; }, kFrameTimeout))
            << "no frame caption: '" << caption() << "'\n" << app->err();
    }

    std::string caption() { return xdotool("getwindowname " + window); }
    void key(const std::string& name) { xdotool("key --window " + window + " " + name); }

    // While paused the caption's sample count rises by one per frame: the frame counter of
    // these tests. Waits until it has reached at least `spp`.
    bool waitForSamples(int spp) {
        return waitUntil([&] { return sppOf(caption()) >= spp || !app->running(); }, kFrameTimeout) &&
               app->running();
    }

    // Waits until the standard output holds `text` somewhere after its first `from` characters.
    bool waitForOutput(const std::string& text, size_t from = 0) {
        return waitUntil([&] { return app->out().find(text, from) != std::string::npos; }, kFrameTimeout);
    }

    // Key t and wait for its confirmation.
    void screenshotNow() {
        const size_t from = app->out().size();
        key("t");
        ASSERT_TRUE(waitForOutput("Wrote output/output.png\n", from)) << app->out() << app->err();
    }

    // Key t while the loop is held in the background prompt, so the sample count in the caption
    // is exactly that of the image written. The prompt is answered with the current colour.
    int screenshotWhileHeld() {
        const size_t from = app->out().size();
        key("b");
        EXPECT_TRUE(waitForOutput("Red channel:  ", from)) << app->out();
        const int spp = sppOf(caption());
        key("t");
        std::this_thread::sleep_for(300ms);  // t is queued behind the prompt before it is answered
        app->send("0.15 0.2 0.3\n");
        EXPECT_TRUE(waitForOutput("Wrote output/output.png\n", from)) << app->out() << app->err();
        return spp;
    }

    void quitWithEscape() {
        key("Escape");
        const auto code = app->waitExit(kFrameTimeout);
        ASSERT_TRUE(code.has_value()) << "Escape did not end the program";
        EXPECT_EQ(*code, 0) << app->err();
    }

    // The same frame rendered without a window.
    Png headless(const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = {"--headless", "--output", name};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("animation.cfg");
        VelkorProcess run(VELKOR_BINARY, args, dir, "");
        const auto code = run.waitExit(kFrameTimeout * 2);
        EXPECT_EQ(code.value_or(-999), 0) << run.err();
        Png image;
        EXPECT_TRUE(readPng(dir / name, image)) << name;
        return image;
    }

    Png screenshot() {
        Png image;
        EXPECT_TRUE(readPng(dir / "output" / "output.png", image));
        return image;
    }

    // Frames on the cpu device backend are slow at 800 x 480: tests that do not need the size
    // shrink the window first through the size prompt.
    void shrinkWindow() {
        const size_t from = app->out().size();
        app->send("200\n128\n");
        key("r");
        ASSERT_TRUE(waitForOutput("Window height: ", from)) << app->out();
        ASSERT_TRUE(waitUntil([&] { return xdotool("getwindowgeometry " + window).find("200x128") != std::string::npos; },
                              kFrameTimeout));
        ASSERT_TRUE(waitUntil([&] { return sppOf(caption()) >= 1; }, kFrameTimeout)) << caption();
    }

    static XvfbServer* server;
    fs::path dir;
    std::unique_ptr<VelkorProcess> app;
    std::string window;
};

XvfbServer* InteractiveTest::server = nullptr;

TEST_F(InteractiveTest, CaptionAndSampleCountWhilePaused) {
    start();
    shrinkWindow();
    // Not paused: every frame restarts the image.
    for (int i = 0; i < 3; ++i) {
        const std::string c = caption();
        EXPECT_TRUE(std::regex_match(c, kCaption)) << c;
        EXPECT_EQ(sppOf(c), 1) << c;
        std::this_thread::sleep_for(100ms);
    }
    key("p");
    int highest = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const int spp = sppOf(caption());
            EXPECT_GE(spp, highest) << "sample count went back while paused";
            highest = std::max(highest, spp);
            return highest >= 3;
        },
        kFrameTimeout))
        << caption();
    key("p");
    EXPECT_TRUE(waitUntil([&] { return sppOf(caption()) == 1; }, kFrameTimeout)) << caption();
    quitWithEscape();
    EXPECT_NE(app->out().find("Initializing...\n"), std::string::npos);
}

TEST_F(InteractiveTest, ScreenshotsMatchTheHeadlessRenderInBothModes) {
    start();
    // Unpaused, a static scene shows its first image again every frame.
    screenshotNow();
    const Png firstImage = screenshot();
    // Paused in the simple mode the image accumulates; the held prompt pins the sample count.
    shrinkWindow();
    key("p");
    key("m");
    ASSERT_TRUE(waitForSamples(3)) << caption();
    const int spp = screenshotWhileHeld();
    const Png accumulated = screenshot();
    quitWithEscape();

    ASSERT_GE(spp, 3);
    const Png referenceFirst = headless({}, "first.png");
    const Png referenceAccumulated =
        headless({"--size", "200x128", "--mode", "0", "--paused", "--frames", std::to_string(spp)},
                 "accumulated.png");
    ASSERT_EQ(firstImage.width, 800);
    ASSERT_EQ(firstImage.height, 480);
    EXPECT_TRUE(firstImage.rgb == referenceFirst.rgb) << "key t differs from the headless frame";
    EXPECT_TRUE(accumulated.rgb == referenceAccumulated.rgb)
        << "key t after m and p differs from " << spp << " paused headless frames in mode 0";
    const Png referenceUnpausedSmall = headless({"--size", "200x128"}, "unpaused-small.png");
    EXPECT_FALSE(referenceUnpausedSmall.rgb == referenceAccumulated.rgb) << "m and p changed nothing";
}

// Parses the seven printout lines into key -> numbers.
std::map<std::string, std::vector<double>> parsePrintout(const std::string& text) {
    std::map<std::string, std::vector<double>> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyWord;
        words >> keyWord;
        std::vector<double> numbers;
        double v;
        while (words >> v) numbers.push_back(v);
        if (!keyWord.empty() && !numbers.empty()) values[keyWord] = numbers;
    }
    return values;
}

TEST_F(InteractiveTest, CameraPrintoutMovementResetAndHelp) {
    start();
    shrinkWindow();
    key("c");
    ASSERT_TRUE(waitUntil([&] { return app->err().find("FOV\t\t\t") != std::string::npos; }, kFrameTimeout));
    std::string printed = app->err();
    printed = printed.substr(printed.find("position\t\t"));
    // The loaded camera file: position 0 1 3.4, looking along -z with up +y, 512 x 512, FOV 40.
    auto values = parsePrintout(printed);
    const std::map<std::string, std::vector<double>> expected = {
        {"position", {0, 1, 3.4}}, {"orientation", {0, 0, -1}}, {"up", {0, 1, 0}},
        {"rotation", {0, 0, 0}},   {"resX", {512}},              {"resY", {512}},
        {"FOV", {40}}};
    for (const auto& [name, numbers] : expected) {
        ASSERT_EQ(values[name].size(), numbers.size()) << name;
        for (size_t i = 0; i < numbers.size(); ++i) EXPECT_NEAR(values[name][i], numbers[i], 1e-5) << name;
    }
    EXPECT_EQ(printed.rfind("position\t\t", 0), 0u);
    EXPECT_NE(printed.find("\norientation\t"), std::string::npos);
    EXPECT_NE(printed.find("\nup\t\t\t"), std::string::npos);

    // Hold w: the camera flies forward, along -z, and keeps its direction. Paused, the sample
    // count falls back to 1 once a movement has been applied.
    key("p");
    ASSERT_TRUE(waitForSamples(2)) << caption();
    xdotool("keydown --window " + window + " w");
    EXPECT_TRUE(waitUntil([&] { return sppOf(caption()) == 1; }, kFrameTimeout)) << caption();
    xdotool("keyup --window " + window + " w");
    const size_t before = app->err().size();
    key("c");
    ASSERT_TRUE(waitUntil([&] { return app->err().find("FOV", before) != std::string::npos; }, kFrameTimeout));
    values = parsePrintout(app->err().substr(before));
    ASSERT_EQ(values["position"].size(), 3u);
    EXPECT_LT(values["position"][2], 3.4 - 1.9) << "at least one step of 2 forward";
    EXPECT_NEAR(values["position"][0], 0.0, 1e-4);
    EXPECT_NEAR(values["orientation"][2], -1.0, 1e-5);

    // Space puts the loaded camera back.
    key("space");
    const size_t beforeReset = app->err().size();
    key("c");
    ASSERT_TRUE(waitUntil([&] { return app->err().find("FOV", beforeReset) != std::string::npos; }, kFrameTimeout));
    values = parsePrintout(app->err().substr(beforeReset));
    EXPECT_NEAR(values["position"][2], 3.4, 1e-5);

    // A tap of q (pressed and released at once, often between two frames) moves up one step.
    // A printout may come before the frame that applies the tap: print until it shows.
    xdotool("key --delay 0 --window " + window + " q");
    double height = 1.0;
    const auto tapDeadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kFrameTimeout);
    while (std::abs(height - 3.0) > 1e-4 && std::chrono::steady_clock::now() < tapDeadline) {
        const size_t beforeTap = app->err().size();
        key("c");
        ASSERT_TRUE(waitUntil([&] { return app->err().find("FOV", beforeTap) != std::string::npos; }, kFrameTimeout));
        values = parsePrintout(app->err().substr(beforeTap));
        ASSERT_EQ(values["position"].size(), 3u);
        height = values["position"][1];
        ASSERT_LT(height, 3.0 + 1e-4) << "more than one step";
    }
    EXPECT_NEAR(height, 1.0 + 2.0, 1e-4) << "one step of 2 up";
    EXPECT_NEAR(values["position"][2], 3.4, 1e-4);

    key("F1");
    ASSERT_TRUE(waitUntil([&] { return app->err().find("Write screen-shot in output/output.png: t\n") != std::string::npos; },
                          kFrameTimeout));
    EXPECT_NE(app->err().find("Controls                                                  \n"), std::string::npos);
    quitWithEscape();
}

TEST_F(InteractiveTest, WindowSizePromptResizes) {
    start();
    const auto geometry = [&] { return xdotool("getwindowgeometry " + window); };
    size_t from = app->out().size();
    app->send("320\n200\n");
    key("r");
    ASSERT_TRUE(waitForOutput("Window width:  Window height: ", from)) << app->out();
    ASSERT_TRUE(waitUntil([&] { return geometry().find("320x200") != std::string::npos; }, kFrameTimeout))
        << geometry();
    // The new video mode shows "Fps: " until the first frame at the new size.
    ASSERT_TRUE(waitUntil([&] { return sppOf(caption()) >= 1; }, kFrameTimeout)) << caption();
    screenshotNow();
    const Png small = screenshot();
    EXPECT_EQ(small.width, 320);
    EXPECT_EQ(small.height, 200);

    // Below the minimum, and a word that is not a number keeping the old height.
    from = app->out().size();
    app->send("100\nabc\n");
    key("r");
    ASSERT_TRUE(waitForOutput("Window width:  Window height: ", from)) << app->out();
    ASSERT_TRUE(waitUntil([&] { return geometry().find("128x200") != std::string::npos; }, kFrameTimeout))
        << geometry();
    ASSERT_TRUE(waitUntil([&] { return sppOf(caption()) >= 1; }, kFrameTimeout)) << caption();
    quitWithEscape();

    const Png reference = headless({"--size", "320x200"}, "small.png");
    EXPECT_TRUE(small.rgb == reference.rgb) << "the resized frame differs from the headless one";
}

// The room leaves the background visible around it; key b recolours it.
TEST_F(InteractiveTest, BackgroundPromptRecoloursTheBackground) {
    start();
    shrinkWindow();
    screenshotNow();
    const Png before = screenshot();
    ASSERT_EQ(before.width, 200);
    // The top-left pixel shows the default background 0.15, 0.2, 0.3 after gamma 2.2.
    EXPECT_EQ(std::vector<unsigned char>(before.rgb.begin(), before.rgb.begin() + 3),
              (std::vector<unsigned char>{107, 122, 147}));

    key("p");
    ASSERT_TRUE(waitForSamples(5)) << caption();
    const size_t from = app->out().size();
    key("b");
    ASSERT_TRUE(waitForOutput("Red channel:  ", from)) << app->out();
    app->send("1\n0\n0.5\n");
    ASSERT_TRUE(waitForOutput("Blue channel:  ", from)) << app->out();
    // The frames after the answer show the new colour. (The sample count restarts as well, but
    // small frames are fast enough to pass the count held by the prompt before a caption is
    // read, so the screenshots themselves are watched.)
    const std::vector<unsigned char> recoloured{255, 0, 186};
    std::vector<unsigned char> corner;
    ASSERT_TRUE(waitUntil(
        [&] {
            screenshotNow();
            const Png after = screenshot();
            if (after.rgb.size() >= 3) corner.assign(after.rgb.begin(), after.rgb.begin() + 3);
            return corner == recoloured;
        },
        kFrameTimeout))
        << caption();
    quitWithEscape();
}

TEST_F(InteractiveTest, SceneThatFailsToLoadEndsAfterStartUp) {
    std::ofstream(dir / "broken.cfg") << "frame prefix = missing\nframe suffix = .obj\n";
    app = std::make_unique<VelkorProcess>(VELKOR_BINARY, std::vector<std::string>{"broken.cfg"}, dir,
                                          server->display());
    const auto code = app->waitExit(kFrameTimeout);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 1) << app->out() << app->err();
    EXPECT_NE(app->out().find("No valid key frame animation specified in file broken.cfg"), std::string::npos)
        << app->out();
    // No engine start-up, so no frame was drawn.
    EXPECT_EQ(app->out().find("Initializing..."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "output"));
}

}  // namespace
