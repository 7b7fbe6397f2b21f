// Where decoded sound goes. Every call is made on the player thread only; a sink that
// has a thread of its own (the sound server's) calls the wake function from there
// whenever the player should look again (room to write, a lost stream).
//
// Nothing here waits on the device: write() takes at most writable() frames, and a
// player with nothing to write waits on its own condition variable.
//
// Frame indexes count every frame the sink has been given since it was made, across
// streams and formats; heardIndex() is the frame the listener hears now.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "decoder.h"

namespace sonvik_decoder {

using FrameIndex = int64_t;

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Makes the output ready for 16-bit signed samples at this format. A new format
    // opens a new stream, which sounds once the old stream's last sound has been heard.
    // May finish in the background (writable() is 0 until then). False when no output
    // can be had at all.
    virtual bool start(long rate, int channels) = 0;
    // A song of this format is about to play: a sink may make ready now, without sound, what
    // takes its server time (a stream for the session manager to link). Play still calls start().
    virtual void prepare(long /*rate*/, int /*channels*/) {}
    // Frames write() takes now.
    virtual size_t writable() = 0;
    // Writes interleaved frames, at most writable(). False when the output failed.
    virtual bool write(const int16_t* samples, size_t frames) = 0;
    // A sink may gather the writes that fill one request of its server into one; this
    // sends on at once what it holds: the player has nothing more to write for now.
    virtual bool flush() { return true; }
    virtual FrameIndex writeIndex() const = 0;
    virtual FrameIndex heardIndex() = 0;
    // Whether fadeOut() can replace what the sink holds and has not yet played. A sink
    // that cannot plays out what it holds; the player then writes a fade after it.
    virtual bool rewritesHeldSound() const { return true; }
    // Ends the sound within a few milliseconds: what is not yet heard is replaced by a
    // short fade of it, and the next write follows the fade. Returns the index of the
    // last frame heard at full level (where a resume should start).
    virtual FrameIndex fadeOut() = 0;
    // Whether heardIndex() runs ahead of what is heard (by 10-20 ms, more on a busy
    // machine): a volume step is then given more silence, aimed near its end.
    virtual bool tellsHeardEarly() const { return false; }
    // No more writes for a while: release the stream once its last sound is heard.
    virtual void pause() = 0;
    // Releases the device now (after at most a fade's length); start() opens it again.
    virtual void close() = 0;
    // The output was lost: the server went away, or the sink was suspended or removed.
    virtual bool failed() { return false; }
    // True when this cannot be the output at all: no sound server took the connection or
    // ever answered, or (PipeWire) it has no audio sink.
    virtual bool unusable() const { return false; }
    // The player calls this before each look at the sink: a sink that chooses among
    // outputs moves on here from one that turned out unusable (and nowhere else).
    virtual void review() {}
    // How long the player may sleep while it waits for room or for the sound to drain,
    // when nothing wakes it sooner.
    virtual std::chrono::milliseconds pollInterval() const { return std::chrono::milliseconds(20); }
    // The name the desktop's mixer shows for the stream, in UTF-8 (the device sink makes a
    // file name in another encoding so; the servers take nothing else).
    virtual void setMediaName(const std::string&) {}
    // The volume on the mixer's scale (DECODER_VOLUME_FULL: the sound as written). A sink
    // whose server applies it to the stream (the one its mixer shows) returns true; on
    // any other the player applies it as a gain.
    virtual bool setVolume(uint32_t) { return false; }
    // The same, taking effect when the frame `at` is heard (a server applies a volume as
    // a step: the player puts a moment of silence there, so that no click is heard).
    virtual void setVolumeWhenHeard(uint32_t volume, FrameIndex) { setVolume(volume); }
    virtual bool appliesVolume() const { return false; }
    // A volume set from outside (the desktop's mixer) since the last call, if any.
    virtual std::optional<uint32_t> takeVolumeChange() { return std::nullopt; }
};

std::unique_ptr<AudioSink> makeSink(decoder_sink_kind kind, const std::string& wavPath, std::function<void()> wake);

}  // namespace sonvik_decoder
