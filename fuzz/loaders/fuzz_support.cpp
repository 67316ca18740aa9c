// The fuzz targets read text and model files only: ".qlnx" models are not part of them, and
// progress messages go nowhere.
#include "Loaders/QuillonConversion.h"
#include "Utils/CUDAUtil.h"

void convertQuillonScene(const std::string&) {}

ConsoleLog& ConsoleLog::instance() {
    static ConsoleLog log;
    return log;
}
void ConsoleLog::print(const char*) {}
void ConsoleLog::print(int) {}
