#include "tool/judging/judge_component.h"

#include "common/component_registry.h"
#include "platform/current_error.h"
#include "tool/judgecommon/judge_handshake.h"

#include <QElapsedTimer>

namespace Module1 {

int32_t ComputeJudgeHandshakeAnswer(int32_t challenge) {
  const auto answer = judgehandshake::answerFor(challenge);
  switch (answer.failure) {
    case judgehandshake::Failure::None: return answer.value;
    case judgehandshake::Failure::Overflow: platform::raiseOverflow(QStringLiteral("ComputeJudgeHandshakeAnswer"));
    case judgehandshake::Failure::TooShort: break;
  }
  platform::raiseInvalidProcedureCall(QStringLiteral("ComputeJudgeHandshakeAnswer"));
}

}  // namespace Module1

namespace judging {
namespace {

ComponentCreator& creator() {
  static ComponentCreator c;
  return c;
}

std::chrono::milliseconds& readinessWait() {
  static std::chrono::milliseconds wait{5000};
  return wait;
}

enum class ChallengeRead { UntilReady, Once };

// True when the instance took the handshake.
bool handshake(JudgeObject& judge, ChallengeRead read) {
  try {
    int32_t challenge = judge.getProperty();
    // Only the first reading ends the handshake on 0; a 0 read later just counts as not ready.
    if (challenge == 0) return false;  // the component asks for no handshake
    if (read == ChallengeRead::UntilReady) {
      QElapsedTimer waited;
      waited.start();
      while (challenge < judgehandshake::kJudgeReadyThreshold) {
        // Tested before each new reading, so a component that stays below the threshold cannot
        // hold the loop forever.
        if (waited.elapsed() >= readinessWait().count()) return false;
        challenge = judge.getProperty();
      }
    }
    // A challenge without an answer raises here, and the catch turns that into a refused
    // handshake. In a single reading 99999 ends this way, having five digits.
    judge.setProperty(Module1::ComputeJudgeHandshakeAnswer(challenge));
    return true;
  } catch (const std::exception&) {
    return false;  // not a failure of the pass: the fallback instance judges
  }
}

}  // namespace

std::unique_ptr<JudgeObject> CreateComponent(const QString& progId) {
  if (creator()) return creator()(progId);
  return platform::component::create(common::componentRegistryFolder(), progId);
}

void SetComponentCreator(ComponentCreator c) { creator() = std::move(c); }

void SetReadinessWait(std::chrono::milliseconds wait) { readinessWait() = wait; }

std::unique_ptr<JudgeObject> CreateJudgeForPass() {
  const QString name = QString::fromLatin1(kJudgeProgId);
  auto judge = CreateComponent(name);
  if (handshake(*judge, ChallengeRead::UntilReady)) return judge;
  // Releases the first instance before the second is created, so the two do not exist side by
  // side.
  judge.reset();
  return CreateComponent(name);
}

std::unique_ptr<JudgeObject> CreateJudgeForTemplate() {
  const QString name = QString::fromLatin1(kJudgeProgId);
  try {
    // Scoped to the try block, so a refused instance is released before the fallback is created.
    auto judge = CreateComponent(name);
    if (handshake(*judge, ChallengeRead::Once)) return judge;
  } catch (const std::exception&) {
    // counted as no failure: the second instance decides
  }
  return CreateComponent(name);
}

}  // namespace judging
