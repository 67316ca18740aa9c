#pragma once
// The window image: the linear float host image goes into a float rectangle texture every
// frame and is drawn as one window-filling quad through a gamma 2.2 fragment shader.
// Needs a current OpenGL context with the GLEW entry points loaded.

// The fragment shader source, one string with one line break (after the #extension line).
extern const char* const kGammaShaderSource;

// Program and fragment shader; prints the compile and link logs to the error stream.
void createGammaProgram();
// The RGB32F rectangle texture of width x height texels, nearest filtering, clamped.
void createDisplayTexture(int width, int height);
// Orthographic 2-D projection of width x height pixels, identity model-view, full viewport.
void setupProjection(int width, int height);
// Uploads the whole image (row 0 at the top), draws the quad and swaps the buffers.
void displayImage(const float* hostImage, int width, int height);
// Texture, then the shader detached and deleted, then the program.
void deleteDisplayObjects();
