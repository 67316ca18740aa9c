#pragma once
// Console prompts of keys b and r. Each answer is one blank-separated word; a word that is not a
// number leaves the value as it was and is consumed, so it cannot disturb the next prompt.

#include <istream>
#include <ostream>

// Reads the next word as a finite float into value. False (value unchanged) when the word is not
// a number or the input has ended.
bool readFloatAnswer(std::istream& in, float& value);
// Reads the next word as a decimal integer that fits in 32 bits. False (value unchanged) otherwise.
bool readIntAnswer(std::istream& in, int& value);

// "Input background colors in float format." and one question per channel.
void promptBackgroundColor(std::istream& in, std::ostream& out, float& red, float& green, float& blue);
// "Window width:  " and "Window height: "; the results are clamped to the allowed window sizes.
void promptWindowSize(std::istream& in, std::ostream& out, int& width, int& height);
