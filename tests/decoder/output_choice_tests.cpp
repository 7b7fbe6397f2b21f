// Which output plays, from an ordered list of outputs that stand in for PipeWire,
// PulseAudio and the fallback: each server refused, started but unusable once it has
// answered (PipeWire without a sink, PulseAudio never answering), or ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "output_choice.h"

namespace {

using sonvik_decoder::AudioSink;
using sonvik_decoder::FrameIndex;
using sonvik_decoder::OutputChoice;
using sonvik_decoder::OutputKind;

enum class Server { Refused, Unusable, Ready };

// The outputs' shared story: which were made, and whether the servers have answered yet.
struct Story {
    bool answered = false;
    std::vector<std::string> made;
};

class FakeOutput final : public AudioSink {
public:
    FakeOutput(Server server, const Story& story) : m_server(server), m_story(story) {}
    bool start(long, int) override { return m_server != Server::Refused; }
    bool unusable() const override {
        return m_server == Server::Refused || (m_server == Server::Unusable && m_story.answered);
    }
    size_t writable() override { return 4096; }
    bool write(const int16_t*, size_t frames) override {
        m_written += static_cast<FrameIndex>(frames);
        return true;
    }
    FrameIndex writeIndex() const override { return m_written; }
    FrameIndex heardIndex() override { return m_written; }
    FrameIndex fadeOut() override { return m_written; }
    void pause() override {}
    void close() override {}

private:
    const Server m_server;
    const Story& m_story;
    FrameIndex m_written = 0;
};

std::vector<OutputKind> Outputs(Server pipewire, Server pulse, Story& story) {
    const auto maker = [&story](const char* name, Server server) {
        return [&story, name, server](const std::function<void()>&) -> std::unique_ptr<AudioSink> {
            story.made.push_back(name);
            return std::make_unique<FakeOutput>(server, story);
        };
    };
    using Keep = OutputKind::Keep;
    return {{"PipeWire", nullptr, maker("PipeWire", pipewire), true, Keep::Choice},
            {"PulseAudio", nullptr, maker("PulseAudio", pulse), false, Keep::Output},
            {"libout123", nullptr, maker("libout123", Server::Ready), false, Keep::Nothing}};
}

struct ChoiceCase {
    const char* name;
    Server pipewire;
    Server pulse;
    const char* atStart;     // chosen at Play
    const char* afterwards;  // once the servers have answered
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class OutputChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

std::string Chosen(const OutputChoice& choice) { return choice.chosenName(); }

TEST_P(OutputChoiceTable, PlaysOnTheFirstThatCanAndCountsOn) {
    const ChoiceCase c = GetParam();
    Story story;
    OutputChoice choice(Outputs(c.pipewire, c.pulse, story), [] {});
    EXPECT_EQ(Chosen(choice), "nothing");
    ASSERT_TRUE(choice.start(44100, 2));
    EXPECT_EQ(Chosen(choice), c.atStart);
    const std::vector<int16_t> frames(2 * 100);
    ASSERT_TRUE(choice.write(frames.data(), 100));

    // The servers answer. Asking about the output changes nothing; the player's review
    // moves on from one that turned out unusable.
    story.answered = true;
    for (int i = 0; i < 3; ++i) {
        choice.writable();
        choice.failed();
        choice.heardIndex();
        choice.appliesVolume();
        EXPECT_EQ(choice.writeIndex(), 100);
    }
    EXPECT_EQ(Chosen(choice), c.atStart) << "a query changed the choice";
    choice.review();
    EXPECT_EQ(Chosen(choice), c.afterwards);
    EXPECT_FALSE(choice.failed());
    ASSERT_TRUE(choice.write(frames.data(), 50));
    EXPECT_EQ(choice.writeIndex(), 150) << "frame indexes run on across the change";
    EXPECT_EQ(choice.heardIndex(), 150);

    // A stop, and Play again: PipeWire that serves keeps its connection; otherwise the
    // servers are asked again from the first, and the indexes still run on.
    const size_t madeBefore = story.made.size();
    choice.close();
    ASSERT_TRUE(choice.start(44100, 2));
    ASSERT_TRUE(choice.write(frames.data(), 10));
    EXPECT_EQ(choice.writeIndex(), 160);
    choice.review();
    EXPECT_EQ(Chosen(choice), c.afterwards);
    if (std::string(c.afterwards) == "PipeWire") {
        EXPECT_EQ(story.made.size(), madeBefore) << "PipeWire made again";
    } else if (c.pipewire != Server::Ready) {
        ASSERT_GT(story.made.size(), madeBefore);
        EXPECT_EQ(story.made.at(madeBefore), "PipeWire") << "PipeWire not asked again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputChoiceTable,
    ::testing::Values(
        ChoiceCase {"pipewire_ready", Server::Ready, Server::Ready, "PipeWire", "PipeWire"},
        ChoiceCase {"pipewire_ready_pulse_refused", Server::Ready, Server::Refused, "PipeWire", "PipeWire"},
        ChoiceCase {"pipewire_refused_pulse_ready", Server::Refused, Server::Ready, "PulseAudio", "PulseAudio"},
        ChoiceCase {"pipewire_without_a_sink_pulse_ready", Server::Unusable, Server::Ready, "PipeWire", "PulseAudio"},
        ChoiceCase {"pipewire_refused_pulse_refused", Server::Refused, Server::Refused, "libout123", "libout123"},
        ChoiceCase {"pipewire_refused_pulse_never_answering", Server::Refused, Server::Unusable, "PulseAudio",
                    "libout123"},
        ChoiceCase {"pipewire_without_a_sink_pulse_refused", Server::Unusable, Server::Refused, "PipeWire",
                    "libout123"},
        ChoiceCase {"pipewire_without_a_sink_pulse_never_answering", Server::Unusable, Server::Unusable, "PipeWire",
                    "libout123"},
        ChoiceCase {"pipewire_ready_pulse_never_answering", Server::Ready, Server::Unusable, "PipeWire", "PipeWire"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Opening a song makes PipeWire's stream ready ahead, and nothing else: PulseAudio and
// the fallback wait for Play.
TEST(OutputChoice, OnlyPipeWireIsMadeReadyAtOpen) {
    for (Server pipewire : {Server::Ready, Server::Refused}) {
        Story story;
        OutputChoice choice(Outputs(pipewire, Server::Ready, story), [] {});
        choice.prepare(44100, 2);
        EXPECT_EQ(story.made, std::vector<std::string> {"PipeWire"});
        EXPECT_EQ(Chosen(choice), pipewire == Server::Ready ? "PipeWire" : "nothing");
        ASSERT_TRUE(choice.start(44100, 2));
        EXPECT_EQ(Chosen(choice), pipewire == Server::Ready ? "PipeWire" : "PulseAudio");
        EXPECT_EQ(std::count(story.made.begin(), story.made.end(), "PipeWire"), 1) << "PipeWire asked twice";
    }
}

// With nothing that starts (not even the fallback), the output is failed, not chosen anew
// at each look.
TEST(OutputChoice, NothingThatStartsIsAFailedOutput) {
    Story story;
    std::vector<OutputKind> kinds = Outputs(Server::Refused, Server::Refused, story);
    kinds.back().make = [&story](const std::function<void()>&) -> std::unique_ptr<AudioSink> {
        story.made.push_back("libout123");
        return std::make_unique<FakeOutput>(Server::Refused, story);
    };
    OutputChoice choice(std::move(kinds), [] {});
    EXPECT_FALSE(choice.start(44100, 2));
    EXPECT_TRUE(choice.failed());
    const size_t made = story.made.size();
    choice.review();
    choice.writable();
    EXPECT_EQ(story.made.size(), made);
}

}  // namespace
