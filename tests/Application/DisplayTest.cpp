// The gamma display drawn into a real OpenGL window on a private X server, read back from the
// front buffer: the shader's gamma, the one-to-one texel mapping and the row order.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Application/Display.h"
#include "SDL.h"
#include "SDL_syswm.h"
#include <X11/Xutil.h>
#include "XvfbServer.h"

namespace {

// One X server serves the whole suite, while SDL is started and shut down around each test. A test
// calls openWindow, draws with displayImage and compares what readWindow returns.
class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new XvfbServer();
        // Set before SDL_Init runs in SetUp, so that SDL connects to this private server and not
        // to the user's display.
        if (server->available()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->available()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, in which case SDL was never started.
        if (server->available()) SDL_Quit();
    }

    // The order matters: the attributes count only for a video mode set after them, glewInit needs
    // the context that mode creates, and the display objects need the functions glewInit loads.
    void openWindow(int width, int height) {
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        ASSERT_NE(SDL_SetVideoMode(width, height, 0, SDL_OPENGL), nullptr) << SDL_GetError();
        ASSERT_EQ(glewInit(), GLEW_OK);
        ASSERT_TRUE(glewIsSupported("GL_VERSION_2_0"));
        createGammaProgram();
        createDisplayTexture(width, height);
        setupProjection(width, height);
    }

    // Window pixels as the X server shows them, row 0 at the top.
    std::vector<unsigned char> readWindow(int width, int height) {
        // Waits until the drawing is complete, because the picture is read through X and not
        // through OpenGL.
        glFinish();
        SDL_SysWMinfo info;
        // SDL_GetWMInfo needs the version filled in by the caller and fails without it.
        SDL_VERSION(&info.version);
        EXPECT_EQ(SDL_GetWMInfo(&info), 1);
        Display* display = info.info.x11.display;
        // SDL shares this X connection, so it stays locked until the last Xlib call here is done.
        info.info.x11.lock_func();
        XSync(display, False);
        XImage* picture = XGetImage(display, info.info.x11.window, 0, 0, width, height, AllPlanes, ZPixmap);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
        if (picture != nullptr) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned long p = XGetPixel(picture, x, y);
                    unsigned char* out = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
                    // The shifts go with a 24-bit layout of red in bits 16 to 23, green in 8 to 15
                    // and blue in 0 to 7.
                    out[0] = static_cast<unsigned char>((p & picture->red_mask) >> 16);
                    out[1] = static_cast<unsigned char>((p & picture->green_mask) >> 8);
                    out[2] = static_cast<unsigned char>(p & picture->blue_mask);
                }
            XDestroyImage(picture);
        }
        info.info.x11.unlock_func();
        EXPECT_NE(picture, nullptr);
        return pixels;
    }

    static XvfbServer* server;
};

XvfbServer* DisplayTest::server = nullptr;

// Each pixel gets its own value, so a shifted, mirrored or flipped image shows.
float channelValue(int x, int y, int c) { return float((x * 7 + y * 13 + c * 5) % 64) / 63.f; }

TEST_F(DisplayTest, ShowsTheGammaCorrectedImageWithRowZeroAtTheTop) {
    const int width = 160, height = 128;
    openWindow(width, height);
    std::vector<float> image(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) image[(y * width + x) * 3 + c] = channelValue(x, y, c);
    image[0] = image[1] = image[2] = 0.5f;    // the documented example: 0.5 shows as 0.7297
    image[3] = image[4] = image[5] = 4.0f;    // above 1: clamped by the framebuffer
    displayImage(image.data(), width, height);

    const std::vector<unsigned char> shown = readWindow(width, height);
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = image[(y * width + x) * 3 + c];
                const double expected = std::min(1.0, std::pow(double(v), 1.0 / 2.2)) * 255.0;
                // The difference is in levels of 0 to 255: 0.5 becomes 0.7297 * 255 = 186.08, so
                // 186 is expected.
                const int diff = std::abs(int(shown[(y * width + x) * 3 + c]) - int(std::lround(expected)));
                worst = std::max(worst, diff);
            }
    // One level is allowed for rounding in the shader and framebuffer. Keeping only the worst
    // difference gives one failure instead of up to 61440.
    EXPECT_LE(worst, 1);
    EXPECT_NEAR(shown[0], 186, 1);
    EXPECT_EQ(shown[3], 255);
}

TEST_F(DisplayTest, RecreatedAfterResize) {
    openWindow(128, 128);
    // The objects belong to the current context, so they are deleted before the video subsystem,
    // and the context with it, is shut down.
    deleteDisplayObjects();
    const int width = 200, height = 150;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    openWindow(width, height);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], width);
    EXPECT_EQ(viewport[3], height);
    std::vector<float> image(static_cast<std::size_t>(width) * height * 3, 0.25f);
    // Only the red value changes, in the last row and column, where a size left over from the
    // 128x128 window would show.
    image[((height - 1) * width + width - 1) * 3] = 1.f;  // bottom-right pixel red
    displayImage(image.data(), width, height);
    const std::vector<unsigned char> shown = readWindow(width, height);
    EXPECT_EQ(shown[((height - 1) * width + width - 1) * 3], 255);
    // The left neighbour keeps 0.25, which gives 135.8, so 135 and 136 both pass; a red pixel
    // smeared by filtering would not.
    EXPECT_NEAR(shown[((height - 1) * width + width - 2) * 3], 135, 1);  // 0.25 -> 0.5325
    deleteDisplayObjects();
}

}  // namespace
