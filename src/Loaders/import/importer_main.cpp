// velkor-import: the model importer process. Reads one model file with the import library,
// samples its key frames and writes them on file descriptor 3 (see ModelStream.h); a file it
// refuses gets a one-line refusal there instead. Started by velkor and velkor-convert only.
//
//   velkor-import MODEL KEYFRAMES ANIMATION [--quiet]

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Loaders/import/ModelStream.h"
#include "Loaders/model/MaterialMapping.h"
#include "Loaders/model/ModelAnimation.h"
#include "Loaders/model/MeshInstances.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/ModelTextures.h"
#include "Utils/CUDAUtil.h"

namespace {

constexpr int resultDescriptor = 3;

bool writeAll(const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(resultDescriptor, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The stream is written in many small pieces: they go out in blocks, not a system call each.
class BufferedPipe {
public:
    bool put(const void* data, std::size_t size) {
        if (buffer_.size() + size > capacity && !flush()) return false;
        if (size >= capacity) return writeAll(data, size);
        buffer_.insert(buffer_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
        return true;
    }
    bool flush() {
        const bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

private:
    static constexpr std::size_t capacity = 1 << 20;
    std::vector<char> buffer_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

#if defined(VELKOR_SANITIZE)
// A crash of the importer reaches the parent as the signal it is, as in a release build: the
// sanitizer's own handlers would turn it into a report and exit status 1.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }
#endif

namespace {

// Test-only faults, so that the tests can see what the program makes of an importer that dies.
void injectFault(const char* fault) {
    if (std::strcmp(fault, "segv") == 0) std::raise(SIGSEGV);
    if (std::strcmp(fault, "abort") == 0) std::abort();
    if (std::strcmp(fault, "hang") == 0)
        for (;;) pause();
    if (std::strcmp(fault, "spin") == 0) {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    if (std::strcmp(fault, "hog") == 0) {
        // Memory until the address space limit refuses more (main turns that into a refusal).
        std::vector<std::vector<char>> held;
        for (;;) held.emplace_back(std::size_t(64) << 20, '\1');
    }
    if (std::strcmp(fault, "report") == 0) {
        // What the child was given: its open descriptors and its limits.
        std::string text = "descriptors";
        if (DIR* fds = opendir("/proc/self/fd")) {
            while (const dirent* entry = readdir(fds))
                if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds))
                    text += std::string(" ") + entry->d_name;
            closedir(fds);
        }
        rlimit cpu{}, address{};
        getrlimit(RLIMIT_CPU, &cpu);
        getrlimit(RLIMIT_AS, &address);
        text += "; cpu " + std::to_string(cpu.rlim_cur) + "; address " +
                (address.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(address.rlim_cur));
        writeRefusalStream(text, writeAll);
        std::exit(0);
    }
    if (std::strcmp(fault, "garbage") == 0) {
        static const char bytes[] = "VKMS\1\0\0\0MTRL\377\377\377\377\377\377\377\177";
        writeAll(bytes, sizeof bytes - 1);
        std::exit(0);
    }
}

int import(const std::string& fileName, const ModelRequest& request) {
    BufferedPipe out;
    const StreamSink sink = [&out](const void* data, std::size_t size) { return out.put(data, size); };
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ModelFile model;
    if (!model.open(fileName, &error)) return writeRefusalStream(error, sink) && out.flush() ? 0 : 1;
    char line[160];
    std::snprintf(line, sizeof line, "Read model in %.2f s\n", secondsSince(start));
    consoleLog().print(line);
    const auto sampling = std::chrono::steady_clock::now();
    KeyFrameAnimation animation;
    if (!buildModelAnimation(model, fileName, request, animation, &error))
        return writeRefusalStream(error, sink) && out.flush() ? 0 : 1;
    std::snprintf(line, sizeof line, "Sampled %u key frames in %.2f s\n", animation.frameCount, secondsSince(sampling));
    consoleLog().print(line);
    std::fflush(stdout);
    // Unfinalised materials: the program finalises them (finalisation cannot be undone).
    std::vector<Material> materials = modelMaterials(model.scene());
    const std::vector<MeshInstance> instances = meshInstances(model.scene());
    const ModelTextures textures = readModelTextures(model.scene(), instances, materials, model.directory(), fileName);
    for (std::size_t m = 0; m < materials.size(); ++m) materials[m].diffuseTexture = textures.materialImage[m];
    const std::vector<float> texCoords = modelTexCoords(model.scene(), instances, textures);
    return writeModelStream(materials, animation, texCoords, textures.images, textures.warnings, sink) && out.flush()
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--quiet") != 0)) {
        std::fprintf(stderr, "velkor-import is started by velkor and velkor-convert, not by hand\n");
        return 2;
    }
    consoleLog().setSilent(argc == 5);
    ModelRequest request;
    request.keyFrames = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    request.animation = argv[3];
    const std::string fileName = argv[1];
    try {
        if (const char* fault = std::getenv("VELKOR_IMPORTER_FAULT")) injectFault(fault);
        return import(fileName, request);
    } catch (const std::bad_alloc&) {
        return writeRefusalStream("Cannot read model " + fileName + ": the importer ran out of memory.", writeAll) ? 0 : 1;
    } catch (const std::exception& e) {
        return writeRefusalStream("Cannot read model " + fileName + ": " + e.what() + ".", writeAll) ? 0 : 1;
    }
}
