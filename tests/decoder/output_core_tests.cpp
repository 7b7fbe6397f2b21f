// The sinks' shared core on a clock of the tests' own: the queue of frames not yet handed
// to the server and the fade made in it, the heard clock, the old stream that plays out
// at a change of format, the moment of a volume step, and the allowance at close.
#include "output_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sonvik_decoder;
using namespace std::chrono_literals;

const OutputClock::time_point kStart {std::chrono::seconds(1000)};

// Mono frames whose sample is their count from the first given, plus 1000.
std::vector<int16_t> Counting(FrameIndex first, size_t frames) {
    std::vector<int16_t> samples(frames);
    for (size_t f = 0; f < frames; ++f) samples[f] = static_cast<int16_t>(1000 + first + static_cast<FrameIndex>(f));
    return samples;
}

struct FadeCase {
    std::string name;
    size_t capacity;
    FrameIndex given;     // in writes of at most the capacity, the oldest handed on for room
    FrameIndex handedOn;  // of them, before the fade
    FrameIndex fade;      // frames of a fade
    FrameIndex heldAfter;
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class QueueFade : public ::testing::TestWithParam<FadeCase> {};

// The fade begins at the first frame not handed on, falls to silence, and nothing of what
// was given after it is handed on; what the server already took is not touched.
TEST_P(QueueFade, BeginsAtTheFirstFrameNotTakenAndDropsTheRest) {
    const FadeCase c = GetParam();
    FrameQueue queue(c.capacity, 1);
    std::vector<int16_t> taken;
    FrameIndex given = 0;
    while (given < c.given) {
        const size_t frames = std::min(static_cast<size_t>(c.given - given), c.capacity);
        if (queue.room() < frames) {  // the server takes the oldest, making room
            std::vector<int16_t> out(frames - queue.room());
            ASSERT_EQ(queue.handOn(out.data(), out.size()), out.size());
            taken.insert(taken.end(), out.begin(), out.end());
        }
        const std::vector<int16_t> in = Counting(given, frames);
        ASSERT_EQ(queue.give(in.data(), frames), frames);
        given += static_cast<FrameIndex>(frames);
    }
    ASSERT_LE(queue.handedOn(), c.handedOn);
    const auto toTake = static_cast<size_t>(c.handedOn - queue.handedOn());
    std::vector<int16_t> out(toTake);
    ASSERT_EQ(queue.handOn(out.data(), toTake), toTake);

    EXPECT_EQ(queue.fadeAndDrop(c.fade), c.handedOn);
    EXPECT_EQ(queue.held(), c.heldAfter);
    EXPECT_EQ(queue.given(), c.handedOn + c.heldAfter);
    std::vector<int16_t> fade(static_cast<size_t>(queue.held()) + 5, 7);
    EXPECT_EQ(queue.handOn(fade.data(), fade.size()), static_cast<size_t>(c.heldAfter)) << "nothing after the fade";
    for (FrameIndex f = 0; f < c.heldAfter; ++f) {
        const double gain = 1.0 - static_cast<double>(f + 1) / static_cast<double>(c.heldAfter);
        const int16_t was = static_cast<int16_t>(1000 + c.handedOn + f);
        EXPECT_NEAR(fade[static_cast<size_t>(f)], was * gain, 1.0) << "frame " << f << " of the fade";
    }
    if (c.heldAfter > 0) {
        EXPECT_EQ(fade[static_cast<size_t>(c.heldAfter - 1)], 0) << "it ends in silence";
    }
    // The frames handed on before the fade are as they were given.
    const std::vector<int16_t> first = Counting(0, static_cast<size_t>(c.handedOn));
    std::vector<int16_t> before(taken);
    before.insert(before.end(), out.begin(), out.end());
    EXPECT_EQ(before, first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueFade,
    ::testing::Values(FadeCase {"plenty_held", 100, 80, 10, 20, 20},
                      FadeCase {"fewer_held_than_a_fade", 100, 80, 70, 20, 10},
                      FadeCase {"nothing_held", 100, 80, 80, 20, 0},
                      FadeCase {"nothing_taken_yet", 100, 50, 0, 20, 20},
                      // The ring's end lies inside the fade.
                      FadeCase {"across_the_rings_end", 64, 150, 120, 20, 20},
                      FadeCase {"a_one_frame_fade", 100, 80, 10, 1, 1}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(FrameQueue, KeepsWhatFitsAndHandsOnInOrderAcrossTheRingsEnd) {
    FrameQueue queue(8, 2);
    std::vector<int16_t> in(20);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    EXPECT_EQ(queue.give(in.data(), 10), 8u) << "no more than the ring holds";
    EXPECT_EQ(queue.room(), 0u);
    std::vector<int16_t> out(12);
    EXPECT_EQ(queue.handOn(out.data(), 6), 6u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()), std::vector<int16_t>(in.begin(), in.begin() + 12));
    EXPECT_EQ(queue.give(in.data() + 16, 2), 2u);  // lands at the ring's start
    std::vector<int16_t> held(static_cast<size_t>(queue.held()) * 2);
    queue.copyHeld(held.data());
    EXPECT_EQ(held, (std::vector<int16_t> {12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(queue.handedOn(), 6);
    queue.dropHeld();
    EXPECT_EQ(queue.held(), 0);
    EXPECT_EQ(queue.given(), 6);
    queue.restartCounts();
    EXPECT_EQ(queue.given(), 0);
    EXPECT_EQ(queue.room(), 8u);
}

// The PulseAudio sink gathers a request's worth, whatever it is: the ring grows, in order.
TEST(FrameQueue, GrowsKeepingWhatItHoldsInOrder) {
    FrameQueue queue(4, 1);
    const std::vector<int16_t> in = Counting(0, 10);
    ASSERT_EQ(queue.give(in.data(), 4), 4u);
    std::vector<int16_t> out(10);
    ASSERT_EQ(queue.handOn(out.data(), 3), 3u);
    ASSERT_EQ(queue.give(in.data() + 4, 2), 2u);  // wraps: frames 4 and 5 at the ring's start
    queue.grow(9);
    EXPECT_EQ(queue.room(), 6u);
    ASSERT_EQ(queue.give(in.data() + 6, 4), 4u);
    ASSERT_EQ(queue.handOn(out.data() + 3, 7), 7u);
    EXPECT_EQ(out, in);
    queue.grow(2);  // never smaller
    EXPECT_EQ(queue.capacity(), 9u);
}

// Each step: what the clock is told at a moment, or what it reads then.
struct ClockStep {
    enum Kind { Anchor, Observe, Forget, Read } kind;
    int ms;
    FrameIndex frame;  // anchored, observed, or expected
    FrameIndex given = 0;
};

struct ClockCase {
    std::string name;
    std::vector<ClockStep> steps;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class Heard : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Heard, RunsOnFromTheServersMomentNeverBackNorPastWhatItHas) {
    HeardClock clock;
    clock.restart(1000);  // a frame a millisecond
    for (const ClockStep& step : GetParam().steps) {
        const auto at = kStart + std::chrono::milliseconds(step.ms);
        switch (step.kind) {
        case ClockStep::Anchor: clock.anchor(step.frame, at); break;
        case ClockStep::Observe: clock.observe(step.frame); break;
        case ClockStep::Forget: clock.forgetAnchor(); break;
        case ClockStep::Read: EXPECT_EQ(clock.heard(at, step.given), step.frame) << "at " << step.ms << " ms"; break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Heard,
    ::testing::Values(
        ClockCase {"nothing_until_a_moment_is_named", {{ClockStep::Read, 50, 0, 100}}},
        ClockCase {"in_real_time_from_the_moment",
                   {{ClockStep::Anchor, 10, 0}, {ClockStep::Read, 10, 0, 100}, {ClockStep::Read, 35, 25, 100}}},
        ClockCase {"a_moment_to_come_reads_as_nothing_yet",
                   {{ClockStep::Anchor, 20, 0}, {ClockStep::Read, 5, 0, 100}, {ClockStep::Read, 30, 10, 100}}},
        ClockCase {"never_past_what_the_server_was_given",
                   {{ClockStep::Anchor, 0, 0}, {ClockStep::Read, 500, 64, 64}, {ClockStep::Read, 600, 80, 80}}},
        ClockCase {"a_later_cycle_that_names_an_earlier_frame_does_not_take_it_back",
                   {{ClockStep::Anchor, 0, 0}, {ClockStep::Read, 40, 40, 100}, {ClockStep::Anchor, 40, 30},
                    {ClockStep::Read, 45, 40, 100}, {ClockStep::Read, 55, 45, 100}}},
        // A server's own count (PulseAudio's stream clock) is taken as it is, back too,
        // and the clock runs on from a moment only while one is named.
        ClockCase {"the_servers_own_count",
                   {{ClockStep::Observe, 0, 30}, {ClockStep::Read, 90, 30, 100}, {ClockStep::Observe, 90, 25},
                    {ClockStep::Read, 90, 25, 100}, {ClockStep::Anchor, 100, 25}, {ClockStep::Read, 120, 45, 100},
                    {ClockStep::Forget, 120, 0}, {ClockStep::Read, 500, 45, 100}}}),
    [](const auto& param_info) { return param_info.param.name; });

struct PlayOutCase {
    std::string name;
    FrameIndex unheard;  // of the old stream when the new format came
    long rate;
    int readAtMs;
    FrameIndex heardBehind;  // how far before the new stream's first frame the heard frame lies
    bool playing;
};

void PrintTo(const PlayOutCase& c, std::ostream* os) { *os << c.name; }

class FormatChange : public ::testing::TestWithParam<PlayOutCase> {};

// While the old stream drains, the heard frame is its own, counted back from its end at
// its own rate; the new stream waits as long.
TEST_P(FormatChange, WhileTheOldStreamDrainsItsFramesAreHeard) {
    const PlayOutCase c = GetParam();
    PlayOut playOut;
    playOut.begin(c.unheard, c.rate, kStart);
    const auto at = kStart + std::chrono::milliseconds(c.readAtMs);
    constexpr FrameIndex kNewFirst = 100000;
    EXPECT_EQ(playOut.heardIndex(kNewFirst, at), kNewFirst - c.heardBehind);
    EXPECT_EQ(playOut.playing(at), c.playing);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(playOut.left(at));
    EXPECT_EQ(wait.count(), c.playing ? static_cast<int64_t>(c.unheard * 1000 / c.rate) - c.readAtMs : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatChange,
    ::testing::Values(PlayOutCase {"at_the_change", 4800, 48000, 0, 4800, true},
                      PlayOutCase {"half_way", 4800, 48000, 50, 2400, true},
                      PlayOutCase {"at_its_own_rate", 4410, 44100, 40, 2646, true},
                      PlayOutCase {"played_out", 4800, 48000, 100, 0, false},
                      PlayOutCase {"long_after", 4800, 48000, 5000, 0, false},
                      PlayOutCase {"nothing_left_to_play", 0, 48000, 0, 0, false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PlayOut, EndedItGivesWayAtOnce) {
    PlayOut playOut;
    playOut.begin(48000, 48000, kStart);
    playOut.end();
    EXPECT_FALSE(playOut.playing(kStart));
    EXPECT_EQ(playOut.heardIndex(500, kStart + 10ms), 500);
    EXPECT_EQ(playOut.endsAt(kStart + 10ms), kStart + 10ms);
}

struct StepCase {
    std::string name;
    FrameIndex at;
    FrameIndex takenWhenAimed;
    bool sentAtOnce;
    std::vector<FrameIndex> takenAfter;  // the graph's cycles
    int sentAtCycle;                     // -1: not in these
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class VolumeMoment : public ::testing::TestWithParam<StepCase> {};

TEST_P(VolumeMoment, IsSentOnceTheServerTakesItsFrameAndOnce) {
    const StepCase c = GetParam();
    VolumeStep step;
    EXPECT_EQ(step.aim(c.at, c.takenWhenAimed), c.sentAtOnce);
    int sentAt = -1;
    for (size_t i = 0; i < c.takenAfter.size(); ++i) {
        if (step.reached(c.takenAfter[i])) {
            EXPECT_EQ(sentAt, -1) << "sent twice";
            sentAt = static_cast<int>(i);
        }
    }
    EXPECT_EQ(sentAt, c.sentAtCycle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VolumeMoment,
    ::testing::Values(StepCase {"ahead", 1500, 1000, false, {1256, 1512, 1768}, 1},
                      StepCase {"at_a_cycles_first_frame", 1512, 1000, false, {1256, 1512}, 1},
                      StepCase {"taken_already", 900, 1000, true, {1256, 1512}, -1},
                      StepCase {"at_the_frame_taken", 1000, 1000, true, {1256}, -1},
                      StepCase {"cycles_that_take_nothing", 1500, 1000, false, {1000, 1000, 1000}, -1}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(VolumeStep, ACancelledStepIsNotSent) {
    VolumeStep step;
    EXPECT_FALSE(step.aim(2000, 0));
    step.cancel();
    EXPECT_FALSE(step.reached(5000));
}

TEST(CloseAllowance, WhatIsHeldAndFortyMillisecondsAtMost) {
    EXPECT_EQ(closeAllowance(0, 48000), OutputClock::duration::zero());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(closeAllowance(960, 48000)), 20ms);
    EXPECT_EQ(closeAllowance(48000, 48000), OutputClock::duration(kCloseMost));
    EXPECT_EQ(closeAllowance(-5, 48000), OutputClock::duration::zero());
}

TEST(MixerVolume, IsTakenOnceAndTheLastPostedWins) {
    MixerVolume volume;
    EXPECT_FALSE(volume.take());
    volume.post(30000);
    volume.post(40000);
    EXPECT_EQ(volume.take(), 40000u);
    EXPECT_FALSE(volume.take());
}

}  // namespace
