#include "tool/judging/judge_component.h"
#include "platform/current_error.h"
#include "tests/support/scripted_component.h"
#include "tool/judgecommon/judge_handshake.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ComponentScript;

TEST(JudgeHandshake, Answers) {
  struct Case {
    int32_t challenge;
    std::optional<int32_t> answer;  // nullopt: the step fails
    int32_t error;
  };
  const Case cases[] = {
      {123456, -101545, 0},                                       // 246912 - 7919*44 - 21
      {999999999, 1998075600, 0},                                 // 1999999998 - 7919*243 - 81
      {100000, 200000 - 1, 0},    {99999, std::nullopt, 5},       // five digits are too short
      {-123456, std::nullopt, 5}, {1073741824, std::nullopt, 6},  // twice the challenge overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    if (c.answer) {
      EXPECT_EQ(Module1::ComputeJudgeHandshakeAnswer(c.challenge), *c.answer);
    } else {
      try {
        Module1::ComputeJudgeHandshakeAnswer(c.challenge);
        ADD_FAILURE() << "no failure";
      } catch (const platform::RunError& e) {
        EXPECT_EQ(e.number(), c.error);
      }
    }
  }
}

// Creator, readiness wait and current error are process-wide, so each test sets them up and puts
// them back.
class JudgeCreation : public ::testing::Test {
protected:
  void SetUp() override {
    judging::SetComponentCreator(components.creator());
    // Keeps the test of a component that is never ready short; TearDown returns to five seconds.
    judging::SetReadinessWait(std::chrono::milliseconds(20));
    platform::err().clear();
  }
  void TearDown() override {
    judging::SetComponentCreator(nullptr);
    judging::SetReadinessWait(std::chrono::milliseconds(5000));
    platform::err().clear();
  }
  // The values are returned by successive reads, and the last one repeats.
  static ComponentScript challenges(std::vector<int32_t> v) {
    ComponentScript s;
    s.challenges = std::move(v);
    return s;
  }
  testsupport::ScriptedComponents components;
};

TEST_F(JudgeCreation, HandshakeAndFallbacks) {
  struct Case {
    const char* name;
    ComponentScript first;
    bool forTemplate;
    QStringList calls;
  };
  ComponentScript setThrows = challenges({123456});
  setThrows.setPropertyThrows = true;
  ComponentScript getThrows;
  getThrows.getPropertyThrows = true;
  ComponentScript createFails;
  createFails.createFails = true;
  const Case cases[] = {
      {"ready at once",
       challenges({123456}),
       false,
       {"create 1 voderav.judge", "1 getProperty 123456", "1 setProperty -101545"}},
      {"read again until ready",
       challenges({7, 42, 123456}),
       false,
       {"create 1 voderav.judge", "1 getProperty 7", "1 getProperty 42", "1 getProperty 123456",
        "1 setProperty -101545"}},
      {"challenge 0",
       challenges({0}),
       false,
       {"create 1 voderav.judge", "1 getProperty 0", "1 release", "create 2 voderav.judge"}},
      {"setProperty fails",
       setThrows,
       false,
       {"create 1 voderav.judge", "1 getProperty 123456", "1 setProperty -101545", "1 setProperty throws", "1 release",
        "create 2 voderav.judge"}},
      {"getProperty fails",
       getThrows,
       false,
       {"create 1 voderav.judge", "1 getProperty throws", "1 release", "create 2 voderav.judge"}},
      {"overflow",
       challenges({1100000000}),
       false,
       {"create 1 voderav.judge", "1 getProperty 1100000000", "1 release", "create 2 voderav.judge"}},
      {"template reads once",
       challenges({42, 123456}),
       true,
       {"create 1 voderav.judge", "1 getProperty 42", "1 release", "create 2 voderav.judge"}},
      {"template, first creation fails", createFails, true, {"create 1 failed", "create 2 voderav.judge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedComponents local;
    local.add(c.first);
    judging::SetComponentCreator(local.creator());
    platform::err().set(3, "earlier failure");
    auto judge = c.forTemplate ? judging::CreateJudgeForTemplate() : judging::CreateJudgeForPass();
    ASSERT_TRUE(judge);
    EXPECT_EQ(local.calls(), c.calls);
    // the handshake's failure is dropped, the earlier one stays
    EXPECT_EQ(platform::err().number(), 3);
    EXPECT_EQ(platform::err().description(), "earlier failure");
  }
}

// A challenge that stays too short is read until the wait runs out, and no answer is ever set.
TEST_F(JudgeCreation, NeverReadyTakesTheFallback) {
  components.add(challenges({5}));
  auto judge = judging::CreateJudgeForPass();
  ASSERT_TRUE(judge);
  const QStringList calls = components.calls();
  EXPECT_GT(calls.count("1 getProperty 5"), 1);
  EXPECT_FALSE(calls.join(',').contains("setProperty"));
  EXPECT_EQ(calls.mid(calls.size() - 2), QStringList({"1 release", "create 2 voderav.judge"}));
}

// Unlike the template variant, a pass does not try a second creation when the first one fails; the
// error goes to the caller.
TEST_F(JudgeCreation, FailedCreationIsAFailureOfThePass) {
  ComponentScript fails;
  fails.createFails = true;
  components.add(fails);
  EXPECT_THROW(judging::CreateJudgeForPass(), platform::RunError);
  EXPECT_EQ(components.created(), 1);
}

}  // namespace
