#pragma once
// The handshake between the tool and the judge component, shared by both sides so that they
// always agree: the component hands out a challenge, the tool answers with a value computed
// from the challenge's decimal digits, the component checks it.
//
//   challenge ready:   challenge >= kJudgeReadyThreshold (it has at least six digits)
//   answer:            2 * challenge - 7919 * (d1*d2 + d3*d4 + d5*d6) - (sum of all digits),
//                      d1..d6 the first six digits, in 32-bit arithmetic.
// A challenge with fewer than six digits (or negative) and an overflow have no answer.
#include <cstdint>
#include <optional>

namespace judgehandshake {

inline constexpr int32_t kJudgeReadyThreshold = 100000;

enum class Failure { None, TooShort, Overflow };

struct Answer {
  int32_t value = 0;
  Failure failure = Failure::None;
};

constexpr Answer answerFor(int32_t challenge) {
  if (challenge < 0) return {0, Failure::TooShort};
  int digits[10] = {};
  int n = 0;
  for (int32_t v = challenge; v > 0; v /= 10) digits[n++] = v % 10;
  if (n < 6) return {0, Failure::TooShort};
  // digits[] is least significant first; d(i) is the i-th digit from the left.
  auto d = [&](int i) { return digits[n - i]; };
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += digits[i];
  const int64_t pairs = d(1) * d(2) + d(3) * d(4) + d(5) * d(6);
  const int64_t twice = int64_t{challenge} * 2;
  if (twice > INT32_MAX) return {0, Failure::Overflow};
  const int64_t value = twice - 7919 * pairs - sum;
  if (value < INT32_MIN || value > INT32_MAX) return {0, Failure::Overflow};
  return {static_cast<int32_t>(value), Failure::None};
}

}  // namespace judgehandshake
