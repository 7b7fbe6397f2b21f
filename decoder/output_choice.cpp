#include "output_choice.h"

#include "utf8_filter.h"

namespace sonvik_decoder {

// While nothing is chosen: it takes nothing and holds nothing.
class OutputChoice::NoOutput final : public AudioSink {
public:
    bool start(long, int) override { return false; }
    size_t writable() override { return 0; }
    bool write(const int16_t*, size_t) override { return false; }
    FrameIndex writeIndex() const override { return 0; }
    FrameIndex heardIndex() override { return 0; }
    FrameIndex fadeOut() override { return 0; }
    void pause() override {}
    void close() override {}
};

OutputChoice::OutputChoice(std::vector<OutputKind> kinds, std::function<void()> wake)
    : m_kinds(std::move(kinds)), m_wake(std::move(wake)), m_outputs(m_kinds.size()), m_none(std::make_unique<NoOutput>()) {}

OutputChoice::~OutputChoice() = default;

const AudioSink& OutputChoice::active() const { return m_chosen ? *m_outputs[*m_chosen] : *m_none; }

bool OutputChoice::start(long rate, int channels) {
    m_rate = rate;
    m_channels = channels;
    if (m_chosen) {
        if (active().start(rate, channels) && !active().unusable()) {
            m_startFailed = false;
            return true;
        }
        if (*m_chosen + 1 == m_kinds.size()) {  // the last one: nothing follows it
            m_startFailed = true;
            return false;
        }
        leave();
    }
    return choose();
}

// Nothing chosen yet: only a kind made ready ahead is chosen now; the others wait for Play.
void OutputChoice::prepare(long rate, int channels) {
    if (m_chosen) {
        // One that fails here gives way at Play's start.
        if (m_kinds[*m_chosen].preparesAhead && active().start(rate, channels) && !active().unusable())
            active().prepare(rate, channels);
        return;
    }
    m_rate = rate;
    m_channels = channels;
    if (choose(true)) active().prepare(rate, channels);
}

// The one way the choice changes: from where the last choice left off, the first kind
// that can be had, starts and can be used. The list's last stays chosen even when it
// would not start (the output is then failed). `preparingOnly` stops before a kind that
// is not made ready ahead, with nothing chosen.
bool OutputChoice::choose(bool preparingOnly) {
    for (size_t kind = m_nextToTry; kind < m_kinds.size(); ++kind) {
        const OutputKind& k = m_kinds[kind];
        if (preparingOnly && !k.preparesAhead) return false;
        m_nextToTry = kind + 1;
        if (k.worthTrying && !k.worthTrying()) continue;
        if (m_outputs[kind] == nullptr && k.make) m_outputs[kind] = k.make(m_wake);
        if (m_outputs[kind] == nullptr) continue;
        switchTo(kind);
        if (active().start(m_rate, m_channels) && !active().unusable()) {
            m_startFailed = false;
            return true;
        }
        if (kind + 1 == m_kinds.size()) break;
        leave();
    }
    m_startFailed = true;
    return false;
}

void OutputChoice::review() {
    if (!m_chosen || !active().unusable() || *m_chosen + 1 == m_kinds.size()) return;
    leave();
    choose();
}

// The chosen output is closed and no longer chosen; the next choice starts after it.
void OutputChoice::leave() {
    active().close();
    switchTo(std::nullopt);
}

// The next output's indexes continue the current one's. One that is not kept goes, and a
// new one takes the name and volume the player gave.
void OutputChoice::switchTo(std::optional<size_t> kind) {
    const FrameIndex written = active().writeIndex();
    if (m_chosen && m_chosen != kind && m_kinds[*m_chosen].keep != OutputKind::Keep::Output)
        m_outputs[*m_chosen].reset();
    m_chosen = kind;
    if (m_chosen) {
        if (!m_mediaName.empty()) active().setMediaName(m_mediaName);
        if (m_volume) active().setVolume(*m_volume);
    }
    m_offset += written - active().writeIndex();
}

// The next start chooses again from the first kind, unless the chosen one is kept while
// it works and does: its connection stays, and the next start needs only a stream.
void OutputChoice::close() {
    const bool kept = m_chosen && m_kinds[*m_chosen].keep == OutputKind::Keep::Choice && !active().failed() &&
                      !active().unusable();
    active().close();
    if (kept) return;
    switchTo(std::nullopt);
    m_nextToTry = 0;
    m_startFailed = false;
}

// A stream with a file name in another encoding would not be made at all: what is not
// UTF-8 in it is left out, once, for whichever output takes it.
void OutputChoice::setMediaName(const std::string& name) {
    m_mediaName = utf8Filtered(name);
    if (m_chosen) active().setMediaName(m_mediaName);
}

bool OutputChoice::setVolume(uint32_t volume) {
    m_volume = volume;  // kept for the next output chosen
    if (m_chosen) active().setVolume(volume);
    return appliesVolume();
}

void OutputChoice::setVolumeWhenHeard(uint32_t volume, FrameIndex at) {
    m_volume = volume;
    if (m_chosen) active().setVolumeWhenHeard(volume, at - m_offset);
}

std::optional<uint32_t> OutputChoice::takeVolumeChange() {
    if (!m_chosen) return std::nullopt;
    std::optional<uint32_t> volume = active().takeVolumeChange();
    if (volume) m_volume = volume;
    return volume;
}

}  // namespace sonvik_decoder
