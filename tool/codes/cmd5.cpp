#include "tool/codes/cmd5.h"

#include "platform/current_error.h"
#include "platform/gbk.h"

namespace {

void countOutOfRange(const char* source) { platform::raiseOverflow(QString::fromLatin1(source)); }

}  // namespace

// The tables start as zeros, and ShiftRight would divide by zero without this call. They end at
// entry 30 because the mask for 31 would need a shift by 32, which is undefined for a 32-bit
// value; the shift methods treat count 31 apart. Repeated calls write the same values.
void CMD5::InitPowerTables() {
  for (int n = 0; n < 31; ++n) {
    powers_[static_cast<size_t>(n)] = uint32_t{1} << n;
    lowMasks_[static_cast<size_t>(n)] = (uint32_t{1} << (n + 1)) - 1;
  }
}

uint32_t CMD5::ShiftLeft(uint32_t value, int count) const {
  if (count < 0 || count > 31) countOutOfRange("CMD5.ShiftLeft");
  if (count == 0) return value;
  if (count == 31) return (value & 1) ? 0x80000000u : 0;
  // Keep the bits that stay below bit 32, then move them up.
  return (value & lowMasks_[static_cast<size_t>(31 - count)]) * powers_[static_cast<size_t>(count)];
}

uint32_t CMD5::ShiftRight(uint32_t value, int count) const {
  if (count < 0 || count > 31) countOutOfRange("CMD5.ShiftRight");
  if (count == 0) return value;
  if (count == 31) return value >> 31;
  return value / powers_[static_cast<size_t>(count)];
}

// The count must be 1 to 31: 0 would ask ShiftRight for 32 places, which raises. Core uses 4 to
// 23.
uint32_t CMD5::RotateLeft32(uint32_t value, int count) const {
  return ShiftLeft(value, count) | ShiftRight(value, 32 - count);
}

// Adds the round function, a message word and a constant to a, rotates the sum by s and adds b.
// Only a is written. The three steps below differ from this one just in the round function.
void CMD5::StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const {
  a = AddMod32(b, RotateLeft32(AddMod32(AddMod32(a, RoundF(b, c, d)), AddMod32(x, t)), s));
}
void CMD5::StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const {
  a = AddMod32(b, RotateLeft32(AddMod32(AddMod32(a, RoundG(b, c, d)), AddMod32(x, t)), s));
}
void CMD5::StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const {
  a = AddMod32(b, RotateLeft32(AddMod32(AddMod32(a, RoundH(b, c, d)), AddMod32(x, t)), s));
}
void CMD5::StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) const {
  a = AddMod32(b, RotateLeft32(AddMod32(AddMod32(a, RoundI(b, c, d)), AddMod32(x, t)), s));
}

std::vector<uint32_t> CMD5::MessageToWords(const QString& text) const {
  const qsizetype length = text.size();
  // Leaves room for the end marker and the 8-byte bit count: 55 characters fit in one block of 16
  // words, 56 need a second.
  const qsizetype count = ((length + 8) / 64 + 1) * 16;
  std::vector<uint32_t> words(static_cast<size_t>(count), 0);
  for (qsizetype i = 0; i < length; ++i) {
    // A double-byte code is a negative 16-bit value; its sign fills the word's higher bytes.
    const auto code = static_cast<int16_t>(platform::gbk::codeOf(text.at(i).unicode()));
    const auto widened = static_cast<uint32_t>(static_cast<int32_t>(code));
    // Each character advances by one byte position even when its code has two bytes. Code 0xB0A1
    // at position 1 widens to 0xFFFFB0A1 and is ORed in as 0xFFB0A100, overlaying positions 2 and
    // 3. The digest depends on this layout.
    words[static_cast<size_t>(i / 4)] |= ShiftLeft(widened, static_cast<int>(8 * (i % 4)));
  }
  // The end marker follows the last character. If that was a double-byte code in the same word,
  // its sign fill has already set these bits and the OR changes nothing.
  words[static_cast<size_t>(length / 4)] |= ShiftLeft(0x80, static_cast<int>(8 * (length % 4)));
  // The length counts characters, not code bytes. The last two words hold length * 8 as 64 bits,
  // low word first; length >> 29 is its upper half.
  const auto bits = static_cast<uint64_t>(length);
  words[static_cast<size_t>(count - 2)] = static_cast<uint32_t>(bits * 8);
  words[static_cast<size_t>(count - 1)] = static_cast<uint32_t>(bits >> 29);
  return words;
}

QString CMD5::WordToHexLE(uint32_t word) {
  static const char digits[] = "0123456789ABCDEF";
  QString out;
  out.reserve(8);
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is written first: 0x67452301 prints as 01234567.
    const unsigned byte = (word >> (8 * i)) & 0xFF;
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xF]);
  }
  return out;
}

CMD5::State CMD5::Core(const QString& sMessage) {
  const std::vector<uint32_t> x = MessageToWords(sMessage);
  uint32_t a = 0x67452301, b = 0xEFCDAB89, c = 0x98BADCFE, d = 0x10325476;
  for (size_t k = 0; k < x.size(); k += 16) {
    // The steps overwrite a to d in place, while the sums at the end of the block need the values
    // from before it.
    const uint32_t aa = a, bb = b, cc = c, dd = d;
    const uint32_t* m = &x[k];

    // The 64 steps, two a line as the digest is usually written down.
    // clang-format off
    StepF(a, b, c, d, m[0], 7, 0xD76AA478); StepF(d, a, b, c, m[1], 12, 0xE8C7B756);
    StepF(c, d, a, b, m[2], 17, 0x242070DB); StepF(b, c, d, a, m[3], 22, 0xC1BDCEEE);
    StepF(a, b, c, d, m[4], 7, 0xF57C0FAF); StepF(d, a, b, c, m[5], 12, 0x4787C62A);
    StepF(c, d, a, b, m[6], 17, 0xA8304613); StepF(b, c, d, a, m[7], 22, 0xFD469501);
    StepF(a, b, c, d, m[8], 7, 0x698098D8); StepF(d, a, b, c, m[9], 12, 0x8B44F7AF);
    StepF(c, d, a, b, m[10], 17, 0xFFFF5BB1); StepF(b, c, d, a, m[11], 22, 0x895CD7BE);
    StepF(a, b, c, d, m[12], 7, 0x6B901122); StepF(d, a, b, c, m[13], 12, 0xFD987193);
    StepF(c, d, a, b, m[14], 17, 0xA679438E); StepF(b, c, d, a, m[15], 22, 0x49B40821);

    // This round starts at message word 1 and goes on by 5 modulo 16; the next starts at 5 and
    // goes on by 3, the last at 0 and by 7. Each round uses every word once.
    StepG(a, b, c, d, m[1], 5, 0xF61E2562); StepG(d, a, b, c, m[6], 9, 0xC040B340);
    StepG(c, d, a, b, m[11], 14, 0x265E5A51); StepG(b, c, d, a, m[0], 20, 0xE9B6C7AA);
    StepG(a, b, c, d, m[5], 5, 0xD62F105D); StepG(d, a, b, c, m[10], 9, 0x02441453);
    StepG(c, d, a, b, m[15], 14, 0xD8A1E681); StepG(b, c, d, a, m[4], 20, 0xE7D3FBC8);
    StepG(a, b, c, d, m[9], 5, 0x21E1CDE6); StepG(d, a, b, c, m[14], 9, 0xC33707D6);
    StepG(c, d, a, b, m[3], 14, 0xF4D50D87); StepG(b, c, d, a, m[8], 20, 0x455A14ED);
    StepG(a, b, c, d, m[13], 5, 0xA9E3E905); StepG(d, a, b, c, m[2], 9, 0xFCEFA3F8);
    StepG(c, d, a, b, m[7], 14, 0x676F02D9); StepG(b, c, d, a, m[12], 20, 0x8D2A4C8A);

    StepH(a, b, c, d, m[5], 4, 0xFFFA3942); StepH(d, a, b, c, m[8], 11, 0x8771F681);
    StepH(c, d, a, b, m[11], 16, 0x6D9D6122); StepH(b, c, d, a, m[14], 23, 0xFDE5380C);
    StepH(a, b, c, d, m[1], 4, 0xA4BEEA44); StepH(d, a, b, c, m[4], 11, 0x4BDECFA9);
    StepH(c, d, a, b, m[7], 16, 0xF6BB4B60); StepH(b, c, d, a, m[10], 23, 0xBEBFBC70);
    StepH(a, b, c, d, m[13], 4, 0x289B7EC6); StepH(d, a, b, c, m[0], 11, 0xEAA127FA);
    StepH(c, d, a, b, m[3], 16, 0xD4EF3085); StepH(b, c, d, a, m[6], 23, 0x04881D05);
    StepH(a, b, c, d, m[9], 4, 0xD9D4D039); StepH(d, a, b, c, m[12], 11, 0xE6DB99E5);
    StepH(c, d, a, b, m[15], 16, 0x1FA27CF8); StepH(b, c, d, a, m[2], 23, 0xC4AC5665);

    StepI(a, b, c, d, m[0], 6, 0xF4292244); StepI(d, a, b, c, m[7], 10, 0x432AFF97);
    StepI(c, d, a, b, m[14], 15, 0xAB9423A7); StepI(b, c, d, a, m[5], 21, 0xFC93A039);
    StepI(a, b, c, d, m[12], 6, 0x655B59C3); StepI(d, a, b, c, m[3], 10, 0x8F0CCC92);
    StepI(c, d, a, b, m[10], 15, 0xFFEFF47D); StepI(b, c, d, a, m[1], 21, 0x85845DD1);
    StepI(a, b, c, d, m[8], 6, 0x6FA87E4F); StepI(d, a, b, c, m[15], 10, 0xFE2CE6E0);
    StepI(c, d, a, b, m[6], 15, 0xA3014314); StepI(b, c, d, a, m[13], 21, 0x4E0811A1);
    StepI(a, b, c, d, m[4], 6, 0xF7537E82); StepI(d, a, b, c, m[11], 10, 0xBD3AF235);
    StepI(c, d, a, b, m[2], 15, 0x2AD7D2BB); StepI(b, c, d, a, m[9], 21, 0xEB86D391);
    // clang-format on

    a = AddMod32(a, aa);
    b = AddMod32(b, bb);
    c = AddMod32(c, cc);
    d = AddMod32(d, dd);
  }
  return {a, b, c, d};
}

QString CMD5::Finish32(State s, const codes::DigestWhitening& w) {
  s.a += w.w1;
  s.b += w.w2;
  s.c += w.w3;
  s.d += w.w4;
  s.a += w.w2;
  s.b += w.w1;
  s.c += w.w4;
  s.d += w.w3;
  s.a ^= w.m;
  s.b ^= w.m;
  s.c ^= w.m;
  s.d ^= w.m;
  return WordToHexLE(s.a) + WordToHexLE(s.b) + WordToHexLE(s.c) + WordToHexLE(s.d);
}

QString CMD5::Finish8(State s, const codes::DigestWhitening& w) {
  // The four words are summed before the whitening, so the eight digits are not an excerpt of the
  // MD5_32 text.
  uint32_t a = s.a + s.b + s.c + s.d;
  a += w.w1;
  a += w.w2;
  a ^= w.m;
  return WordToHexLE(a);
}

QString CMD5::MD5_32(const QString& sMessage) {
  InitPowerTables();
  return Finish32(Core(sMessage), codes::kDigestWhitening);
}

QString CMD5::MD5_8(const QString& sMessage) {
  InitPowerTables();
  return Finish8(Core(sMessage), codes::kDigestWhitening);
}
