// Test programs live in their own folders of the build tree: point the model import at the
// importer program built beside velkor.
#include "Loaders/import/ImporterProcess.h"

namespace {
const bool importerSet = (importerProgram() = VELKOR_IMPORTER, true);
}
