// Which output plays: the first of an ordered list of kinds (PipeWire's own API, then
// PulseAudio's, then libout123's devices) that starts and can be used. The choice is one
// state, the place in the list of the output now made, and it changes in one way only,
// choose(): at a start, and at review(), where an output that turned out unusable (a
// server that never answered, a PipeWire without an audio sink) gives way to the next.
// Every other call goes to the chosen output and changes nothing of the choice. Frame
// indexes run on across a change of output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_sink.h"

namespace sonvik_decoder {

struct OutputKind {
    const char* name;
    // Whether to try it at all (PipeWire: only when its daemon has a socket here).
    std::function<bool()> worthTrying;
    // The output; nothing when it cannot be had (its module or libraries missing).
    std::function<std::unique_ptr<AudioSink>(const std::function<void()>& wake)> make;
    // Made ready at Open, before Play (PipeWire's stream, for the session manager to link).
    bool preparesAhead = false;
    // What stays of it after a close: nothing (the next start makes it again); the output
    // itself, for later starts, as it holds what its server last told (the choice still
    // starts again from the first kind); or the choice, while the output works, so that
    // the next start needs only a stream.
    enum class Keep { Nothing, Output, Choice } keep = Keep::Nothing;
};

class OutputChoice final : public AudioSink {
public:
    OutputChoice(std::vector<OutputKind> kinds, std::function<void()> wake);

    // The chosen output's kind, by its place in the list; nothing before a start.
    std::optional<size_t> chosen() const { return m_chosen; }
    // Its name ("nothing" before a start).
    const char* chosenName() const { return m_chosen ? m_kinds[*m_chosen].name : "nothing"; }

    bool start(long rate, int channels) override;
    void prepare(long rate, int channels) override;
    // An output that turned out unusable since the last look gives way to the next.
    void review() override;
    ~OutputChoice() override;
    size_t writable() override { return active().writable(); }
    bool write(const int16_t* samples, size_t frames) override { return active().write(samples, frames); }
    bool flush() override { return active().flush(); }
    FrameIndex writeIndex() const override { return m_offset + active().writeIndex(); }
    FrameIndex heardIndex() override { return m_offset + active().heardIndex(); }
    bool rewritesHeldSound() const override { return active().rewritesHeldSound(); }
    bool tellsHeardEarly() const override { return active().tellsHeardEarly(); }
    FrameIndex fadeOut() override { return m_offset + active().fadeOut(); }
    void pause() override { active().pause(); }
    void close() override;
    bool failed() override { return m_startFailed || active().failed(); }
    std::chrono::milliseconds pollInterval() const override { return active().pollInterval(); }
    void setMediaName(const std::string& name) override;
    bool setVolume(uint32_t volume) override;
    void setVolumeWhenHeard(uint32_t volume, FrameIndex at) override;
    bool appliesVolume() const override { return !m_chosen || active().appliesVolume(); }
    std::optional<uint32_t> takeVolumeChange() override;

private:
    bool choose(bool preparingOnly = false);
    void leave();
    void switchTo(std::optional<size_t> kind);
    const AudioSink& active() const;
    AudioSink& active() { return const_cast<AudioSink&>(static_cast<const OutputChoice*>(this)->active()); }

    const std::vector<OutputKind> m_kinds;
    const std::function<void()> m_wake;
    std::optional<size_t> m_chosen;
    size_t m_nextToTry = 0;  // where the next choice starts: each kind is tried once per connection
    std::vector<std::unique_ptr<AudioSink>> m_outputs;  // by kind: the chosen one, and those kept
    bool m_startFailed = false;  // no output of the list would start
    class NoOutput;
    std::unique_ptr<AudioSink> m_none;  // what answers while nothing is chosen
    FrameIndex m_offset = 0;     // what the outputs before the chosen one were given
    std::string m_mediaName;
    std::optional<uint32_t> m_volume;
    long m_rate = 44100;
    int m_channels = 2;
};

}  // namespace sonvik_decoder
