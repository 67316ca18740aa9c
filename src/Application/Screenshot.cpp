/*
 * Turns the current image and camera into user-visible output: writeScreenshot prepares the
 * directory, hands the floats to writePng and reports the outcome, while printCamera prints
 * tab-separated text. Neither keeps state between calls.
 */
#include "Application/Screenshot.h"

#include <filesystem>
#include <system_error>

#include "Application/ImageWriter.h"

bool writeScreenshot(const float* rgb, int width, int height, const std::string& path,
                     std::ostream& out, std::ostream& err) {
    const std::filesystem::path file(path);
    // A bare name such as "shot.png" has no parent path and skips this step; "output/output.png"
    // creates "output" first.
    if (file.has_parent_path()) {
        std::error_code ignored;  // a directory that cannot be made shows up as a failed write
        std::filesystem::create_directories(file.parent_path(), ignored);
    }
    std::string reason;
    // The error line shows only what writePng put in reason, without adding the path.
    if (!writePng(path, rgb, width, height, &reason)) {
        err << "Could not write screenshot " << reason << "\n" << std::flush;
        return false;
    }
    out << "Wrote " << path << "\n" << std::flush;
    return true;
}

void printCamera(std::ostream& out, const Camera& camera) {
    const auto triple = [&out](const vec3f& v) { out << v.x << "\t" << v.y << "\t" << v.z << "\n"; };
    out << "position\t\t";
    triple(camera.position);
    out << "orientation\t";
    triple(camera.orientation);
    out << "up\t\t\t";
    triple(camera.up);
    out << "rotation\t\t";
    triple(camera.rotation);
    out << "resX\t\t\t" << camera.resX << "\n";
    out << "resY\t\t\t" << camera.resY << "\n";
    out << "FOV\t\t\t" << camera.FOV << "\n";
    out << std::flush;
}
