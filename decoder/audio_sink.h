// Where decoded sound goes. Every call is made on the player thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "decoder.h"

namespace sonvik_decoder {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Makes the output ready for 16-bit signed samples at this format, reopening it
    // when the format changed or the device was lost. False when no output can be had.
    virtual bool start(long rate, int channels) = 0;
    // Writes interleaved frames; may block for about a frame. False when the output failed.
    virtual bool write(const int16_t* samples, size_t frames) = 0;
    // Discards what is buffered and not yet heard.
    virtual void drop() = 0;
    // Holds the output (a stream that is not fed); write() resumes it.
    virtual void pause() = 0;
    // Releases the device; the next start() opens it again.
    virtual void close() = 0;
    // Seconds of written sound the listener has not yet heard, at most.
    virtual double latencySeconds() const = 0;
};

std::unique_ptr<AudioSink> makeSink(decoder_sink_kind kind, const std::string& wavPath);

}  // namespace sonvik_decoder
