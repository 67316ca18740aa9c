/*
 * Shows a float RGB image in the window by uploading it to a rectangle texture and drawing one
 * quad through a gamma shader. The program and texture are created once and kept in variables
 * local to this unit, which displayImage reads every frame and deleteDisplayObjects resets. All of
 * it needs a current OpenGL context. The texture, the projection and the displayed image have to
 * agree on width and height, so a new size needs a new texture and projection.
 */
#include "Application/Display.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdio>
#include <vector>

#include "SDL.h"

// The newline ends the #extension directive; without it the rest of the source would belong to
// that line. Colours are raised to 1/2.2, so 0.5 becomes about 0.73, while alpha keeps exponent 1.
const char* const kGammaShaderSource =
    "#extension GL_ARB_texture_rectangle : enable\n"
    "  uniform sampler2DRect uTexture;"
    "  vec4 gammaCorrection(float aGamma)"
    "  {"
    "    float gammaRecip = 1.0 / aGamma;"
    "    return pow(texture2DRect(uTexture, gl_TexCoord[0].xy),"
    "      vec4(gammaRecip, gammaRecip, gammaRecip, 1.0));"
    "  }"
    "  void main()"
    "  {"
    "    gl_FragColor = gammaCorrection(2.2);"
    "  }";

#if defined(__SANITIZE_ADDRESS__)
// The X, GLX and software GL libraries keep allocations for the life of the process, some
// made by a driver that is unloaded before the exit-time leak check, so that LeakSanitizer
// can neither attribute nor suppress them. A process that has created GL objects skips that
// check; headless runs keep it.
namespace {
bool glObjectsCreated = false;
}
// LeakSanitizer calls this hook by name at exit; a nonzero result skips the leak check.
extern "C" int __lsan_is_turned_off() { return glObjectsCreated ? 1 : 0; }
#define VELKOR_NOTE_GL_OBJECTS() (glObjectsCreated = true)
#else
// Expands to a harmless expression, so callers need no #if of their own.
#define VELKOR_NOTE_GL_OBJECTS() ((void)0)
#endif

namespace {

GLuint displayTexture = 0;
GLuint gammaProgram = 0;
GLuint gammaShader = 0;
GLint textureLocation = -1;

// Logs of length 0 or 1 are empty; compile and link problems are only reported.
void printShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return;
    // The reported length includes the terminating null, so the buffer can be printed with %s.
    std::vector<char> log(static_cast<std::size_t>(length));
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    std::fprintf(stderr, "%s\n", log.data());
    std::fflush(stderr);
}

void printProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return;
    std::vector<char> log(static_cast<std::size_t>(length));
    glGetProgramInfoLog(program, length, nullptr, log.data());
    std::fprintf(stderr, "%s\n", log.data());
    std::fflush(stderr);
}

}  // namespace

void createGammaProgram() {
    VELKOR_NOTE_GL_OBJECTS();
    gammaProgram = glCreateProgram();
    gammaShader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(gammaShader, 1, &kGammaShaderSource, nullptr);
    glCompileShader(gammaShader);
    printShaderLog(gammaShader);
    glAttachShader(gammaProgram, gammaShader);
    glLinkProgram(gammaProgram);
    printProgramLog(gammaProgram);
    // Uniform locations exist only after linking. A failed link leaves -1, which glUniform1i
    // ignores.
    textureLocation = glGetUniformLocation(gammaProgram, "uTexture");
}

void createDisplayTexture(int width, int height) {
    VELKOR_NOTE_GL_OBJECTS();
    glGenTextures(1, &displayTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, displayTexture);
    // Without mipmaps the minifying filter must not ask for them; nearest also keeps each pixel
    // unblended.
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // The null pointer allocates storage only; displayImage fills it. Float texels keep full
    // precision until the shader applies gamma.
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB32F_ARB, width, height, 0, GL_RGB, GL_FLOAT,
                 nullptr);
}

void setupProjection(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit per pixel with the origin at the lower left, so the quad in displayImage can use
    // pixel coordinates.
    gluOrtho2D(0.0, static_cast<GLdouble>(width), 0.0, static_cast<GLdouble>(height));
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, width, height);
}

void displayImage(const float* hostImage, int width, int height) {
    glUseProgram(gammaProgram);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, displayTexture);
    // The value is the texture unit, matching GL_TEXTURE0, not the texture's name. It goes to the
    // program in use, so glUseProgram has to come first.
    glUniform1i(textureLocation, 0);
    // Overwrites the existing storage without reallocating it.
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, width, height, GL_RGB, GL_FLOAT, hostImage);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // Texture row 0 (image row 0) goes to the top edge of the window.
    const GLfloat w = static_cast<GLfloat>(width);
    const GLfloat h = static_cast<GLfloat>(height);
    glBegin(GL_QUADS);
    // Window y runs upward, so at 800 x 480 the lower left corner takes texture row 480 and the
    // upper left row 0. Rectangle textures are addressed in pixels, not 0 to 1.
    glTexCoord2f(0.f, h); glVertex2f(0.f, 0.f);
    glTexCoord2f(w, h);   glVertex2f(w, 0.f);
    glTexCoord2f(w, 0.f); glVertex2f(w, h);
    glTexCoord2f(0.f, 0.f); glVertex2f(0.f, h);
    glEnd();

    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    SDL_GL_SwapBuffers();
}

void deleteDisplayObjects() {
    if (gammaProgram == 0 && displayTexture == 0) return;  // never created: maybe no context either
    glDeleteTextures(1, &displayTexture);
    // A shader still attached would only be marked for deletion, so it is detached first.
    glDetachShader(gammaProgram, gammaShader);
    glDeleteShader(gammaShader);
    glDeleteProgram(gammaProgram);
    // Zeroed names make a second call return early.
    displayTexture = gammaProgram = gammaShader = 0;
    textureLocation = -1;
}
