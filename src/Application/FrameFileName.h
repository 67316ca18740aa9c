#pragma once
// File names of an image sequence: an output name with one frame number in it, such as
// "frames/shot%04d.png". The name is parsed here and the numbers are written by this code;
// the user's text never reaches printf as a format.

#include <string>

struct FrameFileName {
    bool sequence = false;  // false: a plain name, written as given
    std::string prefix;     // everything before the number, with "%%" already turned into "%"
    std::string suffix;     // everything after it, likewise; never holds a '/'
    int width = 0;          // minimum digits
    bool zeroPad = false;   // pad with zeros instead of blanks
};

// Longest accepted width of the number.
constexpr int frameNumberMaxWidth = 32;

// A name without '%' is plain. Any '%' makes it a pattern that must hold exactly one frame
// number "%d", "%Nd" or "%0Nd" (N from 1 to 32) in its file name (not in a folder), and "%%"
// for a literal '%'. False with a one-line reason for anything else.
bool parseFrameFileName(const std::string& text, FrameFileName* name, std::string* error);

// The file of frame `frame` (>= 0); a plain name is returned as it is.
std::string frameFileName(const FrameFileName& name, int frame);

// For a pattern: the frame whose file has the last path component `fileName`, or -1 when
// no frame of the pattern has that name.
long long frameOfFileName(const FrameFileName& name, const std::string& fileName);
