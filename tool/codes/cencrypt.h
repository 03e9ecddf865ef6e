#pragma once
// Score codes: short decimal codes that seal a candidate's points, drawn from 15-bit linear
// congruential generators (integrity_constants.h); plus a reversible text cipher, a digit
// filter and a seal of one point value. Errors reach the caller as RunError.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class CEncrypt {
public:
  // 1 to 7 digits from generator B; the length follows the prompt alone.
  QString GetResponseCodeLcPnt(const QString& strPrompt, const QString& strKey);
  // Two bytes per character. An empty key becomes the settings' cipher key, written back.
  QByteArray EncryptStr(const QString& strSource, QString& strKey);
  QString DecryptToStr(const QByteArray& bytArr, QString& strKey);
  // 1 to 7 digits from generator A.
  QString GetResponseCode(const QString& strPrompt, const QString& strKey);
  // The decimal digits of the text; fewer than 8 are filled with zeros on the left to 8.
  QString StrToNum(const QString& strValue);
  std::array<int16_t, 2> PointEncrypt(const QString& strPassword, int16_t lngPoint);
  // The sealed point, or -999 when the pair does not match.
  int16_t PointDecrypt(const QString& strPassword, int16_t intPoint1, int16_t intPoint2);

private:
  int16_t NextRandomA();
  int16_t NextRandomB();
  void SetRandomSeed(int16_t seed) { seed_ = seed; }

  QString responseCode(const QString& strPrompt, const QString& strKey, int16_t (CEncrypt::*next)());
  void seedFromKey(const QString& key);

  int32_t seed_ = 0;
};
