// File names of a headless image sequence: the accepted frame numbers, the names they give,
// reading a frame back from a name, and every other '%' refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/FrameFileName.h"

namespace {

// Each row makes a round trip: the pattern is parsed, the frame is turned into a file name, and
// that name is read back to the same frame. The width is a minimum, so %04d pads 7 to 0007 but
// leaves 123456 whole. The last row uses 2147483647, the top of a 32-bit int.
TEST(FrameFileName, NamesOfAcceptedPatterns) {
    const struct {
        std::string pattern;
        int frame;
        std::string file;
    } cases[] = {
        {"frames/shot%04d.png", 7, "frames/shot0007.png"},
        {"frames/shot%04d.png", 0, "frames/shot0000.png"},
        {"frames/shot%04d.png", 123456, "frames/shot123456.png"},  // wider than the width
        {"%d", 12345, "12345"},
        {"f%d.png", 0, "f0.png"},
        {"f%5d.png", 42, "f   42.png"},
        {"f%0d.png", 3, "f3.png"},
        {"f%1d.png", 10, "f10.png"},
        {"f%032d", 5, "f" + std::string(31, '0') + "5"},
        {"100%%_%d%%.png", 2, "100%_2%.png"},
        {"a%%b/x%02d", 5, "a%b/x05"},  // "%%" may stand in a folder name
        {"f%d.png", 2147483647, "f2147483647.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        FrameFileName name;
        std::string error;
        // A pattern that fails to parse ends the test here, because the checks below need a filled
        // name.
        ASSERT_TRUE(parseFrameFileName(c.pattern, &name, &error)) << error;
        EXPECT_TRUE(name.sequence);
        EXPECT_EQ(frameFileName(name, c.frame), c.file);
        // The file name leads back to its frame.
        const std::string base = c.file.substr(c.file.rfind('/') + 1);
        // The name is read back without its folder: "frames/shot0007.png" leaves "shot0007.png".
        // Where there is no slash, rfind gives npos and npos + 1 wraps to 0, so base is the whole
        // name.
        EXPECT_EQ(frameOfFileName(name, base), c.frame);
    }
}

// A name without a percent sign parses, but not as a sequence: frames 0 and 9 both give it back
// unchanged, and reading it back yields -1 even for the name itself.
TEST(FrameFileName, PlainNamesStayAsGiven) {
    for (const std::string plain : {"out.png", "output/output.png", "-", "a b.png", "d"}) {
        FrameFileName name;
        std::string error;
        ASSERT_TRUE(parseFrameFileName(plain, &name, &error)) << error;
        EXPECT_FALSE(name.sequence);
        EXPECT_EQ(frameFileName(name, 0), plain);
        EXPECT_EQ(frameFileName(name, 9), plain);
        EXPECT_EQ(frameOfFileName(name, plain), -1);
    }
}

// Reading is the strict inverse of writing, so digits that merely hold a number are not enough.
// "shot012.png" contains 12, but frame 12 is written "shot0012.png", so the answer is -1.
TEST(FrameFileName, OnlyTheSpellingTheSequenceWritesIsOneOfItsFrames) {
    // Three paddings of the same number: frame 12 is spelled "0012" by zeros, "  12" by blanks and
    // "12" by bare.
    FrameFileName zeros, blanks, bare;
    std::string error;
    ASSERT_TRUE(parseFrameFileName("dir/shot%04d.png", &zeros, &error)) << error;
    ASSERT_TRUE(parseFrameFileName("f%4d.png", &blanks, &error)) << error;
    ASSERT_TRUE(parseFrameFileName("%d", &bare, &error)) << error;
    const struct {
        const FrameFileName* name;
        std::string file;
        // The expected result; -1 marks a name that is no frame, which cannot be confused with a
        // real one because frames count from 0.
        long long frame;
    } cases[] = {
        {&zeros, "shot0012.png", 12},
        {&zeros, "shot12345.png", 12345},
        {&zeros, "shot012.png", -1},     // too few digits
        {&zeros, "shot00012.png", -1},   // an extra zero
        {&zeros, "shot  12.png", -1},    // blanks where zeros belong
        {&zeros, "shot.png", -1},
        {&zeros, "shot00a1.png", -1},
        {&zeros, "shot0012.pngx", -1},
        {&zeros, "xshot0012.png", -1},
        {&zeros, "dir/shot0012.png", -1},  // a last path component only
        {&zeros, "shot99999999999999999999.png", -1},
        {&zeros, "shot2147483648.png", -1},  // past the largest frame
        {&blanks, "f  12.png", 12},
        {&blanks, "f0012.png", -1},
        {&blanks, "f 12.png", -1},
        {&blanks, "f    .png", -1},
        {&bare, "0", 0},
        {&bare, "07", -1},
        {&bare, "", -1},
        {&bare, "-1", -1},
        {&bare, "+1", -1},
    };
    // The quotes in the message keep blanks and the empty name visible when a row fails.
    for (const auto& c : cases) EXPECT_EQ(frameOfFileName(*c.name, c.file), c.frame) << "'" << c.file << "'";
}

TEST(FrameFileName, EveryOtherUseOfPercentIsRefused) {
    // The pattern, and a piece of text the reason must show.
    const struct {
        std::string pattern;
        std::string shown;
    } cases[] = {
        {"shot%s.png", "'%s'"},
        {"shot%n.png", "'%n'"},
        {"shot%x.png", "'%x'"},
        {"shot%i.png", "'%i'"},
        {"shot%u.png", "'%u'"},
        {"shot%ld.png", "'%ld'"},
        {"shot%lld.png", "'%lld'"},
        {"shot%hhd.png", "'%hhd'"},
        {"shot%-4d.png", "'%-4d'"},
        {"shot%+d.png", "'%+d'"},
        {"shot% d.png", "'% d'"},
        {"shot%#d.png", "'%#d'"},
        {"shot%.3d.png", "'%.3d'"},
        {"shot%*d.png", "'%*d'"},
        {"shot%1$d.png", "'%1$d'"},
        {"shot%00d.png", "'%00d'"},
        {"shot%04.2d.png", "'%04.2d'"},
        {"shot%33d.png", "at most 32"},
        {"shot%99999999999999999999d.png", "at most 32"},
        {"shot%d%d.png", "more than one frame number"},
        {"shot%04d_%s.png", "'%s'"},      // a refused conversion after a good one
        {"%d/shot%d.png", "more than one frame number"},
        {"frames%d/shot.png", "not in a folder name"},
        {"50%.png", "'%.p'"},
        {"shot%", "'%'"},
        {"%", "'%'"},
        {"a%%b.png", "no frame number"},  // a literal % only
        {"%%", "no frame number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Both are new for each row, so a message left by the row before cannot satisfy the checks
        // below.
        FrameFileName name;
        std::string error;
        EXPECT_FALSE(parseFrameFileName(c.pattern, &name, &error));
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        // Besides the offending piece, the message must quote the whole pattern as it was given,
        // with "%%" still doubled.
        EXPECT_NE(error.find("'" + c.pattern + "'"), std::string::npos) << error;
        // The reason has to stay on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
