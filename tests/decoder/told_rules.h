// What a player tells of a song in plain playback (no seek), checked from its
// notifications in the order they came: every stream notification names an MPEG version
// and rate that exist together; a time code comes after a duration, never goes back and
// never passes the duration told last; positions never go back; a duration, once another
// was told, is never told again (it does not flip back); and the end is position 400 with
// the time code at the duration told last. Returns what was broken, one line each.
// ToldAheadOfPlay, for a sink that plays in real time: nothing told heard before the
// sound could have been.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"
#include "decoder_codec.h"
#include "decoder_inbox.h"

inline bool RateOfVersion(uint8_t level, uint32_t rate) {
    const std::vector<uint32_t> mpeg1 = {32000, 44100, 48000};
    const std::vector<uint32_t> mpeg2 = {16000, 22050, 24000, 8000, 11025, 12000};  // and MPEG-2.5
    const auto& rates = level == 1 ? mpeg1 : mpeg2;
    return (level == 1 || level == 2) && std::find(rates.begin(), rates.end(), rate) != rates.end();
}

inline int32_t TimeCodeSeconds(const decoder_record& r) { return r.payload[0] * 3600 + r.payload[1] * 60 + r.payload[2]; }

inline std::vector<std::string> ToldRulesBroken(const std::vector<decoder_record>& notes) {
    std::vector<std::string> broken;
    std::vector<int32_t> durations;
    int32_t lastSecond = -1;
    int32_t lastPosition = -1;
    bool ended = false;
    for (const decoder_record& n : notes) {
        const int32_t value = decoder_payload_int32(n);
        const std::string at = " (notification " + std::to_string(&n - notes.data()) + ")";
        switch (n.code) {
        case DECODER_NOTIFY_DURATION:
            if (!durations.empty() && value != durations.back() &&
                std::find(durations.begin(), durations.end(), value) != durations.end())
                broken.push_back("the duration flipped back to " + std::to_string(value) + at);
            durations.push_back(value);
            break;
        case DECODER_NOTIFY_STREAM: {
            const uint32_t rate = decoder_payload_uint16(n, 4);
            if (!RateOfVersion(n.payload[0], rate))
                broken.push_back("MPEG-" + std::to_string(n.payload[0]) + " at " + std::to_string(rate) + " Hz" + at);
            break;
        }
        case DECODER_NOTIFY_TIMECODE: {
            const int32_t second = TimeCodeSeconds(n);
            if (second < lastSecond) broken.push_back("the time code went back to " + std::to_string(second) + at);
            if (durations.empty())
                broken.push_back("a time code before any duration" + at);
            else if (second > durations.back())
                broken.push_back("time code " + std::to_string(second) + " past the duration " +
                                 std::to_string(durations.back()) + at);
            lastSecond = second;
            break;
        }
        case DECODER_NOTIFY_POSITION:
            if (value < lastPosition) broken.push_back("the position went back to " + std::to_string(value) + at);
            lastPosition = value;
            break;
        case DECODER_NOTIFY_STATE:
            ended = ended || n.payload[0] == DECODER_STATE_ENDED;
            break;
        default:
            break;
        }
        if (ended) break;
    }
    if (ended) {
        if (lastPosition != 400) broken.push_back("the end at position " + std::to_string(lastPosition));
        if (!durations.empty() && lastSecond != durations.back())
            broken.push_back("the end at time code " + std::to_string(lastSecond) + ", the duration told last " +
                             std::to_string(durations.back()));
    }
    return broken;
}

// What was told heard (a position, a time code) more than `allowed` seconds ahead of the
// time since Play was sent, up to the end's own report (told a moment before the last
// sound, so that a next song may follow in the same stream), one line each. `length`: the
// song's, in seconds.
inline std::vector<std::string> ToldAheadOfPlay(const std::vector<DecoderInbox::Arrival>& arrivals,
                                                DecoderInbox::Clock::time_point played, double length,
                                                double allowed = 0.003) {
    std::vector<std::string> ahead;
    for (const auto& a : arrivals) {
        const double since = std::chrono::duration<double>(a.at - played).count();
        const int32_t value = decoder_payload_int32(a.record);
        double told = -1;
        std::string what;
        if (a.record.code == DECODER_NOTIFY_POSITION) {
            if (value == 400) break;
            told = value * length / 400.0;
            what = "position " + std::to_string(value);
        } else if (a.record.code == DECODER_NOTIFY_TIMECODE) {
            told = TimeCodeSeconds(a.record);
            what = "time code " + std::to_string(TimeCodeSeconds(a.record));
        }
        if (told - since > allowed)
            ahead.push_back(what + ": " + std::to_string(told) + " s told heard " + std::to_string(since) + " s after Play");
    }
    return ahead;
}
