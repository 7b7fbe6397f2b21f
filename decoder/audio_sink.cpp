// The sinks by kind, and the device output: the sound server when one answers (PipeWire
// on its own API, else PulseAudio), else libout123's devices (output_choice.h chooses).
// The servers' sinks are modules, loaded when a song first plays.
#include "audio_sink.h"

#include "binary_folder.h"
#include "out123_sink.h"
#include "output_choice.h"
#include "server_sink.h"
#include "test_sinks.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sonvik_decoder {
namespace {

constexpr const char* kPipeWireModule = "sonvik-pipewire.so";
constexpr const char* kPulseModule = "sonvik-pulse.so";

// Whether a PipeWire daemon has a socket for this user: only then is its module worth
// loading.
bool pipewireDaemonListening() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    if (name.front() != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (dir == nullptr || *dir == '\0') dir = std::getenv("XDG_RUNTIME_DIR");
        if (dir == nullptr || *dir == '\0') return false;
        name = std::string(dir) + "/" + name;
    }
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The module's factory, from the folder this library was loaded from. A module is never
// unloaded: the servers' libraries keep threads and exit handlers of their own.
MakeServerSink openModule(const char* module) {
    const std::string folder = binaryFolder(reinterpret_cast<const void*>(&openModule));
    if (folder.empty()) {
        std::fprintf(stderr, "sonvik: cannot load a sound output: the decoding library's folder is not known\n");
        return nullptr;
    }
    const std::string path = folder + "/" + module;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* make = handle != nullptr ? dlsym(handle, kMakeServerSinkSymbol) : nullptr;
    if (make == nullptr) {
        const char* why = dlerror();  // names the file
        std::fprintf(stderr, "sonvik: cannot load a sound output: %s\n", why != nullptr ? why : path.c_str());
        return nullptr;
    }
    return reinterpret_cast<MakeServerSink>(make);
}

// The device outputs, in the order they are tried.
std::vector<OutputKind> deviceOutputs() {
    using Keep = OutputKind::Keep;
    return {
        {"PipeWire", pipewireDaemonListening,
         [](const std::function<void()>& wake) -> std::unique_ptr<AudioSink> { return loadServerSink(kPipeWireModule, wake); },
         true, Keep::Choice},
        {"PulseAudio", nullptr,
         [](const std::function<void()>& wake) -> std::unique_ptr<AudioSink> { return loadServerSink(kPulseModule, wake); },
         false, Keep::Output},
        {"libout123", nullptr,
         [](const std::function<void()>&) -> std::unique_ptr<AudioSink> { return std::make_unique<Out123Sink>(); }, false,
         Keep::Nothing},
    };
}

}  // namespace

std::unique_ptr<ServerSink> loadServerSink(const char* module, const std::function<void()>& wake) {
    static std::mutex mutex;
    static std::map<std::string, MakeServerSink> factories;  // null: the module cannot be loaded
    MakeServerSink make = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = factories.find(module);
        if (found == factories.end()) found = factories.emplace(module, openModule(module)).first;
        make = found->second;
    }
    return make != nullptr ? std::unique_ptr<ServerSink>(make(wake)) : nullptr;
}

std::unique_ptr<AudioSink> makeSink(decoder_sink_kind kind, const std::string& wavPath, std::function<void()> wake) {
    switch (kind) {
    case DECODER_SINK_WAV_FILE: return std::make_unique<WavFileSink>(wavPath);
    case DECODER_SINK_SILENCE_PACED: return std::make_unique<SilentSink>(true);
    case DECODER_SINK_SILENCE_FAST: return std::make_unique<SilentSink>(false);
    case DECODER_SINK_SILENCE_HELD: return std::make_unique<SilentSink>(true, true);
    case DECODER_SINK_DEVICE: break;
    }
    return std::make_unique<OutputChoice>(deviceOutputs(), std::move(wake));
}

}  // namespace sonvik_decoder
