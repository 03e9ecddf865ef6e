#pragma once
// The judge component "voderav.judge": created by name for each operation question, greeted
// with the handshake, released after the question.
#include "platform/component/registry.h"
#include "tool/judgecommon/judge_prog_id.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Module1 {

// The handshake answer to a challenge. Throws RunError: 6 on overflow, 5 for a challenge too
// short for the formula.
int32_t ComputeJudgeHandshakeAnswer(int32_t challenge);

}  // namespace Module1

namespace judging {

using JudgeObject = platform::component::Object;
using ComponentCreator = std::function<std::unique_ptr<JudgeObject>(const QString& progId)>;

// Creates a component by name: from the component registry, or through the creator a test
// installed (nullptr restores the registry).
std::unique_ptr<JudgeObject> CreateComponent(const QString& progId);
void SetComponentCreator(ComponentCreator creator);

// The readiness wait of the judging passes; 5 s unless a test shortens it.
void SetReadinessWait(std::chrono::milliseconds wait);

// A judge instance after the handshake. When the handshake fails or the challenge is 0 the
// instance is released and a new one is used without handshake; the handshake's failure is
// dropped and the current error left as it was. Throws RunError when the instance that is to
// judge cannot be created.
// The judging passes read the challenge again while it is below the readiness threshold; a
// failed creation is a failure.
std::unique_ptr<JudgeObject> CreateJudgeForPass();
// Template judging reads the challenge once; a failed first creation also takes the fallback.
std::unique_ptr<JudgeObject> CreateJudgeForTemplate();

}  // namespace judging
