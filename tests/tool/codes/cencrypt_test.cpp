#include "tool/codes/cencrypt.h"

#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/number_text.h"
#include "tests/support/temp_app.h"
#include "tool/codes/integrity_constants.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// The literal must end in a zero unit: no length is passed, so reading stops at the first one.
QString u16(const char16_t* s) { return QString::fromUtf16(s); }

// Passes only for a RunError with the given number. Another exception type is not caught here and
// fails the calling test.
void expectError(int number, const std::function<void()>& f, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no error";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), number) << what;
  }
}

// Codes computed independently from the generator rules with the production constants. A
// failure here means a stored pnt_key or a reported lcpntmark no longer verifies.
TEST(CEncrypt, ResponseCodes) {
  struct Case {
    const char16_t* prompt;
    const char16_t* key;
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {u"", u"", "1", "5"},     // X = 0: one digit
      {u"", u"key", "7", "1"},  // the key moves the seed, never the length
      {u"A", u"", "09", "43"},  // seed 65
      {u"A", u"B", "45", "89"},
      {u"12", u"", "3650", "3856"},             // digits "4950"
      {u"ABC", u"", "034125", "814183"},        // 6 digits: one chunk
      {u"ABC\u0001", u"", "361874", "383494"},  // 7 digits: 656667 XOR 1
      {u"ABCD", u"", "476567", "030143"},
      {u"abcdef", u"", "9292503", "3630785"},  // a 7-digit fold: the longest code
      {u"abcdef", u"zz", "5478721", "9838525"},
      {u"\u7FFF", u"x", "09458", "89298"},  // 0x7FFF and 0x8001 give the same digits
      {u"\u8001", u"x", "09458", "89298"},
  };
  CEncrypt e;  // one object for all: every call seeds afresh
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const QString prompt = u16(c.prompt), key = u16(c.key);
      EXPECT_EQ(e.GetResponseCode(prompt, key), QString::fromLatin1(c.a)) << prompt.toStdString();
      EXPECT_EQ(e.GetResponseCodeLcPnt(prompt, key), QString::fromLatin1(c.b)) << prompt.toStdString();
    }
  }
}

// The hand-in record seals the double form of a stored 85.1, the report the single form.
TEST(CEncrypt, CodesOfThePointTexts) {
  // The nearest single to 85.1 is slightly below it, and widening to double makes that visible in
  // the text. Whoever verifies a code must rebuild the prompt from the same form of the number.
  const float stored = 85.1f;
  const QString recordSum = platform::doubleText(static_cast<double>(stored));
  const QString reportPoint = platform::singleText(stored);
  EXPECT_EQ(recordSum, "85.0999984741211");
  EXPECT_EQ(reportPoint, "85.1");
  const QString constant = QString::fromLatin1(codes::kScoreCodeConstant);
  CEncrypt e;
  EXPECT_EQ(e.GetResponseCode(recordSum + constant + "2023001", "12" + QStringLiteral("2023001")), "963274");
  EXPECT_EQ(e.GetResponseCodeLcPnt(reportPoint + constant + "2023001", "12" + QStringLiteral("2023001")), "703090");
}

TEST(CEncrypt, ResponseCodeErrors) {
  CEncrypt e;
  const QString c8000(QChar(char16_t(0x8000)));
  expectError(
      6, [&] { e.GetResponseCode(c8000, "k"); }, "0x8000 in the prompt");
  expectError(
      6, [&] { e.GetResponseCodeLcPnt("p", "a" + c8000); }, "0x8000 in the key");
  const QString longest(32767, u'1');
  EXPECT_NO_THROW(e.GetResponseCode(longest, longest));
  expectError(
      6, [&] { e.GetResponseCode(longest + u'1', ""); }, "prompt of 32768");
  expectError(
      6, [&] { e.GetResponseCodeLcPnt("", longest + u'1'); }, "key of 32768");
}

TEST(CEncrypt, CipherGoldenBytesAndDefaultKey) {
  testsupport::TempApp app;
  CEncrypt e;
  QString key = "809713";
  EXPECT_EQ(e.EncryptStr("abc", key).toHex(), "39ea5790775a");
  EXPECT_EQ(e.EncryptStr(u16(u"考试"), key).toHex(), "b988dc27");
  // The key is passed by reference and filled in when empty, so callers need a variable of their
  // own.
  QString empty;
  EXPECT_EQ(e.EncryptStr("abc", empty).toHex(), "39ea5790775a");
  EXPECT_EQ(empty, "809713");  // written back to the caller

  // A stored key takes the place of the built-in default, but only for callers that pass an empty
  // key.
  ASSERT_TRUE(common::Settings::setValue("ScoreCipherKey", "key2"));
  QString fromSettings;
  EXPECT_EQ(e.EncryptStr("abc", fromSettings).toHex(), "6d8d44111fb9");
  EXPECT_EQ(fromSettings, "key2");
  // Decryption resolves an empty key in the same way, so both sides agree as long as the setting
  // is unchanged between them.
  QString again;
  EXPECT_EQ(e.DecryptToStr(QByteArray::fromHex("6d8d44111fb9"), again), "abc");
  EXPECT_EQ(again, "key2");
}

TEST(CEncrypt, CipherRoundTrips) {
  testsupport::TempApp app;
  const QString sources[] = {"a", u16(u"考试 exam 2024"), u16(u"\u0000\uFFFF\u8000") + QChar(char16_t(0xD800)),
                             "809713"};
  const char16_t* keys[] = {u"", u"k", u"中文钥匙", u"\u8000"};
  CEncrypt e;
  for (auto s : sources) {
    for (auto k : keys) {
      QString encKey = u16(k), decKey = u16(k);
      const QByteArray bytes = e.EncryptStr(s, encKey);
      EXPECT_EQ(bytes.size(), s.size() * 2);
      EXPECT_EQ(e.DecryptToStr(bytes, decKey), s);
    }
  }
  QString k = "k";
  EXPECT_EQ(e.DecryptToStr(QByteArray(), k), "");
  expectError(
      9, [&] { e.DecryptToStr(QByteArray("abc"), k); }, "odd byte count");
}

TEST(CEncrypt, PointSeal) {
  struct Case {
    const char16_t* password;
    int16_t point;
    int16_t first, second;
  };
  const Case cases[] = {
      {u"pw", 85, 15803, 27872},    {u"", -3, -2310, -26349},  // no default key here: seed 0
      {u"809713", 0, 14731, 22514}, {u"中", 32767, 10027, 5028}, {u"x", -32768, -18305, -23194},
  };
  CEncrypt e;
  for (const auto& c : cases) {
    const auto pair = e.PointEncrypt(u16(c.password), c.point);
    EXPECT_EQ(pair[0], c.first) << c.point;
    EXPECT_EQ(pair[1], c.second) << c.point;
    EXPECT_EQ(e.PointDecrypt(u16(c.password), pair[0], pair[1]), c.point);
    EXPECT_EQ(e.PointDecrypt(u16(c.password), pair[0], static_cast<int16_t>(pair[1] ^ 1)), -999);
  }
  EXPECT_EQ(e.PointDecrypt("other", 15803, 27872), -999);
}

TEST(CEncrypt, StrToNum) {
  struct Case {
    const char16_t* in;
    const char* out;
  };
  const Case cases[] = {
      {u"123456789", "123456789"}, {u"12345678", "12345678"},         {u"a1b2c3", "00000123"},
      {u"0012x", "00000012"},      {u"1-2.5e3", "00001253"},          {u"考生２０２", "00000000"},
      {u"", "00000000"},           {u"9a9a9a9a9a9a9a9a", "99999999"},
  };
  CEncrypt e;
  for (const auto& c : cases) EXPECT_EQ(e.StrToNum(u16(c.in)), QString::fromLatin1(c.out)) << c.out;
  expectError(
      6, [&] { e.StrToNum(QString(32768, u'1')); }, "value of 32768");
}

TEST(CEncrypt, ConstantsAreFrozen) {
  // Changing any of these breaks every score code already stored or reported.
  EXPECT_STREQ(codes::kScoreCodeConstant, "NHOQ");
  // The fixed codes above can only show that something changed; these lines show which constant it
  // was.
  EXPECT_EQ(codes::kGeneratorA.k, 11297);
  EXPECT_EQ(codes::kGeneratorA.c, 2311);
  EXPECT_EQ(codes::kGeneratorB.k, 23593);
  EXPECT_EQ(codes::kGeneratorB.c, 8875);
}

}  // namespace
