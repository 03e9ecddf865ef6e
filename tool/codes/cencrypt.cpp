#include "tool/codes/cencrypt.h"

#include "common/settings.h"
#include "platform/current_error.h"
#include "tool/codes/integrity_constants.h"

namespace {

constexpr qsizetype kMaxArgumentLength = 32767;  // counted in a 16-bit integer

[[noreturn]] void overflow(const char* source) { platform::raiseOverflow(QString::fromLatin1(source)); }

void checkLength(const QString& s, const char* source) {
  if (s.size() > kMaxArgumentLength) overflow(source);
}

// The product fits in 32 bits for any 16-bit seed, as 32768 * 23593 is about 773 million. With
// generator A, seed 65 gives 734305, rem 32768 = 13409, plus 2311 = 15720.
int32_t advance(int32_t seed, codes::Generator g) {
  // C++ % truncates toward zero like the system's rem, so a negative seed stays negative.
  return ((seed * g.k) % 32768 + g.c) % 32768;
}

// Each unit read as a signed 16-bit value, the decimal text of its absolute value appended.
QString codeDigits(const QString& text, const char* source) {
  QString digits;
  for (QChar ch : text) {
    const auto code = static_cast<int16_t>(ch.unicode());
    if (code == INT16_MIN) overflow(source);  // 0x8000 has no 16-bit absolute value
    // Units from 0x8001 up are negative here: 0xFF0C reads as -244 and appends 244.
    digits += QString::number(code < 0 ? -code : code);
  }
  return digits;
}

// XOR of the decimal values of the 6-digit chunks, from the left.
int32_t fold(const QString& digits) {
  int32_t x = 0;
  // The last chunk may be shorter: 1234567 splits into 123456 and 7, which XOR to 123463. Chunks
  // stay below 2^20, so the result does too and has at most seven digits.
  for (qsizetype at = 0; at < digits.size(); at += 6) x ^= digits.mid(at, 6).toInt();
  return x;
}

}  // namespace

int16_t CEncrypt::NextRandomA() {
  seed_ = advance(seed_, codes::kGeneratorA);
  return static_cast<int16_t>(seed_);
}

int16_t CEncrypt::NextRandomB() {
  seed_ = advance(seed_, codes::kGeneratorB);
  return static_cast<int16_t>(seed_);
}

QString CEncrypt::responseCode(const QString& strPrompt, const QString& strKey, int16_t (CEncrypt::*next)()) {
  checkLength(strPrompt, "CEncrypt.GetResponseCode");
  checkLength(strKey, "CEncrypt.GetResponseCode");
  const int32_t x = fold(codeDigits(strPrompt, "CEncrypt.GetResponseCode"));
  const int32_t y = fold(codeDigits(strKey, "CEncrypt.GetResponseCode"));
  SetRandomSeed(static_cast<int16_t>((x ^ y) % 32768));
  const qsizetype n = QString::number(x).size();
  QString code;
  for (qsizetype i = 0; i < n; ++i) code += QChar(u'0' + (this->*next)() % 10);
  return code;
}

QString CEncrypt::GetResponseCode(const QString& strPrompt, const QString& strKey) {
  return responseCode(strPrompt, strKey, &CEncrypt::NextRandomA);
}

QString CEncrypt::GetResponseCodeLcPnt(const QString& strPrompt, const QString& strKey) {
  return responseCode(strPrompt, strKey, &CEncrypt::NextRandomB);
}

// Keeps all 16 bits of the XOR, so unlike in responseCode the seed may be negative.
void CEncrypt::seedFromKey(const QString& key) {
  checkLength(key, "CEncrypt");
  uint16_t x = 0;
  for (QChar ch : key) x ^= ch.unicode();
  SetRandomSeed(static_cast<int16_t>(x));
}

QByteArray CEncrypt::EncryptStr(const QString& strSource, QString& strKey) {
  if (strKey.isEmpty()) strKey = common::Settings::scoreCipherKey();
  seedFromKey(strKey);
  QByteArray out;
  out.reserve(strSource.size() * 2);
  for (QChar ch : strSource) {
    // The high byte goes out first. DecryptToStr joins the pair in that order and XORs it with the
    // same number again, which restores the character.
    const auto w = static_cast<uint16_t>(ch.unicode() ^ static_cast<uint16_t>(NextRandomA()));
    out.append(static_cast<char>(w >> 8));
    out.append(static_cast<char>(w & 0xFF));
  }
  return out;
}

QString CEncrypt::DecryptToStr(const QByteArray& bytArr, QString& strKey) {
  if (strKey.isEmpty()) strKey = common::Settings::scoreCipherKey();
  seedFromKey(strKey);
  QString out;
  out.reserve(bytArr.size() / 2);
  for (qsizetype j = 0; j < bytArr.size(); j += 2) {
    // An odd byte count leaves the last byte without a partner; the call then raises instead of
    // returning the part already decoded.
    if (j + 1 >= bytArr.size()) {
      platform::raiseSubscriptOutOfRange(QStringLiteral("CEncrypt.DecryptToStr"));
    }
    const auto w = static_cast<uint16_t>(static_cast<uint8_t>(bytArr[j]) << 8 | static_cast<uint8_t>(bytArr[j + 1]));
    out += QChar(static_cast<char16_t>(w ^ static_cast<uint16_t>(NextRandomA())));
  }
  return out;
}

QString CEncrypt::StrToNum(const QString& strValue) {
  checkLength(strValue, "CEncrypt.StrToNum");
  QString digits;
  for (QChar ch : strValue)
    if (ch >= u'0' && ch <= u'9') digits += ch;
  if (digits.size() >= 8) return digits;
  // At most seven digits reach toInt, so it cannot overflow; a text without digits gives 00000000.
  return QStringLiteral("%1").arg(digits.toInt(), 8, 10, QChar(u'0'));
}

std::array<int16_t, 2> CEncrypt::PointEncrypt(const QString& strPassword, int16_t lngPoint) {
  seedFromKey(strPassword);
  // With password A the seed is 65 and the draws are 15720 and 21359, so point 85 is sealed as
  // 15677 and 21306. PointDecrypt has to draw in this order too.
  const int16_t r1 = NextRandomA();
  const int16_t r2 = NextRandomA();
  return {static_cast<int16_t>(lngPoint ^ r1), static_cast<int16_t>(lngPoint ^ r2)};
}

int16_t CEncrypt::PointDecrypt(const QString& strPassword, int16_t intPoint1, int16_t intPoint2) {
  seedFromKey(strPassword);
  const int16_t r1 = NextRandomA();
  const int16_t r2 = NextRandomA();
  const auto p = static_cast<int16_t>(intPoint1 ^ r1);
  return static_cast<int16_t>(intPoint2 ^ r2) == p ? p : int16_t{-999};
}
