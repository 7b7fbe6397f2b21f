// The stall judgement of the sound-server sinks, on a clock of our own: each case is what
// the server did and said, in order, and what the judge must conclude at given moments.
#include "stall_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sonvik_decoder::StallJudge;
using Clock = StallJudge::Clock;

enum class Event { Progress, Asked, Answered, SinkStartsBy, SinkStartsWhenItCan, Restart, Expect };

struct Step {
    Event event;
    int ms;                // when, from the start; for SinkStartsBy the moment the sink names
    bool stalled = false;  // for Expect
    bool shouldAsk = false;
    int at = 0;  // for SinkStartsBy: when it was said
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

Step progress(int ms) { return {Event::Progress, ms}; }
Step asked(int ms) { return {Event::Asked, ms}; }
Step answered(int ms) { return {Event::Answered, ms}; }
Step sinkStartsBy(int said, int by) { return {Event::SinkStartsBy, by, false, false, said}; }
Step sinkStartsWhenItCan(int ms) { return {Event::SinkStartsWhenItCan, ms}; }
Step restart(int ms) { return {Event::Restart, ms}; }
Step expect(int ms, bool stalled, bool shouldAsk) { return {Event::Expect, ms, stalled, shouldAsk}; }

// A server that asks for sound every 50 ms: a question after 150 ms of quiet.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"QuietWithinThePaceAsksNothing", {progress(0), expect(149, false, false), expect(150, false, true)}},
        {"AFrozenServerIsToldOnceItsAnswerIsLate",
         {progress(0), asked(150), expect(450, false, false), expect(451, true, false)}},
        {"QuietAloneIsNeverAStall", {progress(0), expect(10000, false, true)}},
        {"AnIdleSinkIsGivenTheTimeItSaysItNeeds",
         {progress(0), sinkStartsBy(5, 1950), asked(150), answered(152), expect(1000, false, true),
          expect(2250, false, true), expect(2251, true, true)}},
        {"ASinkSayingItNeedsLongerIsGivenThreeSecondsAtMost",
         {progress(0), sinkStartsBy(5, 10000), expect(3300, false, true), expect(3301, true, true)}},
        {"AServerThatAnswersWithoutAWordOfItsSinkIsGivenThreeSeconds",
         {progress(0), asked(150), answered(151), sinkStartsWhenItCan(151), expect(3300, false, true),
          expect(3301, true, true)}},
        {"ProgressForgetsWhatTheSinkSaidAndTheQuestionsAsked",
         {progress(0), sinkStartsBy(5, 10), asked(150), answered(151), progress(1000), expect(1149, false, false),
          expect(2000, false, true)}},
        {"ProgressLeavesAQuestionOutstanding",
         {progress(0), asked(150), progress(200), expect(451, true, false)}},
        {"AnEarlierProgressChangesNothing", {progress(500), progress(100), expect(640, false, false)}},
        {"OneQuestionEachAnswerTimeoutAtMost",
         {progress(0), asked(150), answered(151), expect(449, false, false), expect(450, false, true)}},
        {"ARestartForgetsAQuestionThatWillNeverBeAnswered",
         {progress(0), asked(150), restart(200), expect(600, false, true)}},
    };
    return table;
}

Clock::time_point at(int ms) { return Clock::time_point {} + std::chrono::hours(1) + std::chrono::milliseconds(ms); }

class StallJudgeTable : public ::testing::TestWithParam<Case> {};

TEST_P(StallJudgeTable, ConcludesAsTheServerShowed) {
    StallJudge judge(std::chrono::milliseconds(50));
    for (const Step& step : GetParam().steps) {
        switch (step.event) {
        case Event::Progress: judge.progress(at(step.ms)); break;
        case Event::Asked: judge.asked(at(step.ms)); break;
        case Event::Answered: judge.answered(); break;
        case Event::SinkStartsBy: judge.sinkStartsBy(at(step.ms)); break;
        case Event::SinkStartsWhenItCan: judge.sinkStartsWhenItCan(); break;
        case Event::Restart: judge.restart(at(step.ms)); break;
        case Event::Expect:
            EXPECT_EQ(judge.stalled(at(step.ms)), step.stalled) << "stalled at " << step.ms << " ms";
            EXPECT_EQ(judge.shouldAsk(at(step.ms)), step.shouldAsk) << "should ask at " << step.ms << " ms";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StallJudgeTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// A sink that watches by a timer looks again when the judgement can next change: never
// later than that (a frozen server would go untold), and not before (it would spin).
TEST(StallJudgeNextLook, IsWhenTheJudgementCanNextChange) {
    StallJudge judge(std::chrono::milliseconds(50));
    judge.progress(at(0));
    EXPECT_EQ(judge.nextLook(), at(150));
    judge.asked(at(150));
    EXPECT_EQ(judge.nextLook(), at(451));
    EXPECT_FALSE(judge.stalled(at(450)));
    EXPECT_TRUE(judge.stalled(judge.nextLook()));

    judge.answered();
    judge.sinkStartsBy(at(400));
    EXPECT_EQ(judge.nextLook(), at(450));  // the next question comes first
    EXPECT_TRUE(judge.shouldAsk(judge.nextLook()));

    judge.sinkStartsBy(at(100));  // the sink said it takes our sound sooner than that
    EXPECT_EQ(judge.nextLook(), at(401));
    EXPECT_TRUE(judge.stalled(judge.nextLook()));
}

}  // namespace
