#pragma once
// The digest of the workstation code: MD5 (RFC 1321) over the CP936 codes of a text's UTF-16
// units, followed by a whitening step of our own (integrity_constants.h).
#include "tool/codes/integrity_constants.h"

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class CMD5 {
public:
  QString MD5_32(const QString& sMessage);
  QString MD5_8(const QString& sMessage);

private:
  friend struct CMD5Probe;  // tests reach the core digest and the message words

  struct State {
    uint32_t a, b, c, d;
  };

  void InitPowerTables();
  uint32_t ShiftLeft(uint32_t value, int count) const;
  uint32_t ShiftRight(uint32_t value, int count) const;
  uint32_t RotateLeft32(uint32_t value, int count) const;
  static uint32_t AddMod32(uint32_t x, uint32_t y) { return x + y; }
  static uint32_t RoundF(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
  static uint32_t RoundG(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
  static uint32_t RoundH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
  static uint32_t RoundI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
  void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const;
  void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const;
  void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const;
  void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const;
  std::vector<uint32_t> MessageToWords(const QString& text) const;
  static QString WordToHexLE(uint32_t word);

  // The RFC 1321 state after the last block, before the whitening.
  State Core(const QString& sMessage);
  static QString Finish32(State s, const codes::DigestWhitening& w);
  static QString Finish8(State s, const codes::DigestWhitening& w);

  std::array<uint32_t, 31> lowMasks_{};  // entry n: 2^(n+1) - 1
  std::array<uint32_t, 31> powers_{};    // entry n: 2^n
};
