#pragma once
// Integrity constants of the workstation codes. Every stored and reported code (the digest's
// workstation code, the score keys) is made with these values, and any program that recomputes
// a code to verify it must use the same ones. Changing any of them breaks every stored code:
// they are frozen, and tests fail when one changes.
#include <cstdint>

namespace codes {

// Final whitening of the digest: four addends and one mask.
struct DigestWhitening {
  uint32_t w1, w2, w3, w4, m;
};
inline constexpr DigestWhitening kDigestWhitening{0xACDE0C18u, 0x9A15BBC7u, 0x73029ED7u, 0x3C7D15F0u, 0xD08F20F3u};

// The four letters between the points and the candidate number in a score-code prompt.
inline constexpr char kScoreCodeConstant[] = "NHOQ";

// The two 15-bit generators of the score codes: seed' = ((seed * k) rem 32768 + c) rem 32768.
struct Generator {
  int32_t k, c;
};
inline constexpr Generator kGeneratorA{11297, 2311};
inline constexpr Generator kGeneratorB{23593, 8875};

// Full period for the modulus 2^15: odd addend, multiplier 1 mod 4 but not 1.
constexpr bool fullPeriod(Generator g) {
  return g.k > 1 && g.k < 32768 && g.k % 4 == 1 && g.c > 0 && g.c < 32768 && g.c % 2 == 1;
}
static_assert(fullPeriod(kGeneratorA) && fullPeriod(kGeneratorB));
static_assert(kGeneratorA.k != kGeneratorB.k && kGeneratorA.c != kGeneratorB.c);

}  // namespace codes
