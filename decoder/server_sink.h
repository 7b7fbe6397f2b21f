// The sound servers' sinks (PulseAudio's, PipeWire's) are modules of their own, loaded
// when a song first plays: a program that shows its window and plays nothing never loads
// libpulse or libpipewire, nor the libraries they bring (libsndfile and its codecs).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio_sink.h"
#include "output_core.h"

namespace sonvik_decoder {

// A server's sink (it tells unusable() as AudioSink says). A volume the desktop's mixer
// sets on its stream is posted to m_mixerVolume, from the server's thread.
class ServerSink : public AudioSink {
public:
    std::optional<uint32_t> takeVolumeChange() final { return m_mixerVolume.take(); }

protected:
    MixerVolume m_mixerVolume;
};

// The module's one export: a sink that calls `wake` as AudioSink says.
using MakeServerSink = ServerSink* (*)(const std::function<void()>& wake);
constexpr const char* kMakeServerSinkSymbol = "sonvik_make_server_sink";

// Loads the module (a file beside the decoding library) once and makes its sink; nothing
// when the module or its libraries cannot be loaded.
std::unique_ptr<ServerSink> loadServerSink(const char* module, const std::function<void()>& wake);

}  // namespace sonvik_decoder

// Each module defines this, and exports nothing else.
#define SONVIK_SERVER_SINK_MODULE(Sink)                                                                      \
    extern "C" __attribute__((visibility("default"))) sonvik_decoder::ServerSink* sonvik_make_server_sink( \
        const std::function<void()>& wake) {                                                                \
        return new Sink(wake);                                                                              \
    }
