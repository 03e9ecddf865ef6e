#include "tool/codes/cmd5.h"

#include "platform/current_error.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

// Reaches the digest's core and message words.
struct CMD5Probe {
  CMD5 md5;
  CMD5Probe() { md5.InitPowerTables(); }
  // The whole digest with a whitening of zeros: the plain RFC 1321 digest, upper case.
  QString core(const QString& text) { return CMD5::Finish32(md5.Core(text), codes::DigestWhitening{}); }
  std::vector<uint32_t> words(const QString& text) { return md5.MessageToWords(text); }
  uint32_t shiftLeft(uint32_t v, int n) { return md5.ShiftLeft(v, n); }
  uint32_t shiftRight(uint32_t v, int n) { return md5.ShiftRight(v, n); }
};

namespace {

QString referenceMd5(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

TEST(CMD5, CoreIsTheStandardDigest) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  CMD5Probe p;
  for (const auto& c : suite) EXPECT_EQ(p.core(QString::fromLatin1(c.text)), QString::fromLatin1(c.digest)) << c.text;

  // Around the block boundaries: 55 characters fit one block, 56 need two.
  struct Size {
    int length;
    size_t words;
  };
  const Size sizes[] = {{55, 16}, {56, 32}, {63, 32}, {64, 32}, {119, 32}, {120, 48}, {1000, 256}};
  for (const auto& s : sizes) {
    QByteArray bytes;
    for (int i = 0; i < s.length; ++i) bytes.append(static_cast<char>(0x21 + i % 90));
    EXPECT_EQ(p.words(QString::fromLatin1(bytes)).size(), s.words) << s.length;
    EXPECT_EQ(p.core(QString::fromLatin1(bytes)), referenceMd5(bytes)) << s.length;
  }
}

TEST(CMD5, MessageWords) {
  CMD5Probe p;
  auto empty = p.words("");
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty[0], 0x80u);
  EXPECT_EQ(empty[14], 0u);
  EXPECT_EQ(empty[15], 0u);

  // A double-byte code is a negative 16-bit value: its sign fills the higher byte positions,
  // and the terminator ORed in at position 1 changes nothing.
  struct Case {
    const char16_t* text;
    uint32_t word0;
    uint32_t word14;
  };
  const Case cases[] = {
      {u"中", 0xFFFFD6D0u, 8},                                    // CP936 D6 D0
      {u"a中", 0xFFD6D061u, 16},      {u"中a", 0xFFFFF7D0u, 16},  // 'a' at position 1 is swallowed by the sign bits
      {u"\u0E01", 0x803Fu, 8},                                    // not in CP936: the code of '?'
      {u"\U0001F600", 0x803F3Fu, 16},                             // two units, each '?'
      {u"\u20AC", 0x8080u, 8},                                    // the euro sign is the single byte 0x80
  };
  for (const auto& c : cases) {
    auto w = p.words(QString::fromUtf16(c.text));
    EXPECT_EQ(w[0], c.word0) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(w[14], c.word14);
  }
  EXPECT_EQ(p.core(QString::fromUtf16(u"\u0E01")), p.core("?"));
}

TEST(CMD5, ShiftCounts) {
  CMD5Probe p;
  EXPECT_EQ(p.shiftLeft(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(p.shiftLeft(0xFFFFFFFFu, 31), 0x80000000u);
  EXPECT_EQ(p.shiftLeft(0xFFFFFFFEu, 31), 0u);
  EXPECT_EQ(p.shiftLeft(0xC0000001u, 1), 0x80000002u);
  EXPECT_EQ(p.shiftRight(0x80000000u, 31), 1u);
  EXPECT_EQ(p.shiftRight(0x80000000u, 1), 0x40000000u);  // zeros enter at the top
  EXPECT_EQ(p.shiftRight(0x12345678u, 0), 0x12345678u);
  for (int bad : {-1, 32}) {
    try {
      p.shiftLeft(1, bad);
      ADD_FAILURE() << bad;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), platform::errnum::Overflow);
    }
    EXPECT_THROW(p.shiftRight(1, bad), platform::RunError);
  }
}

// Golden codes with the production constants. If one fails, a constant or a step has changed,
// and every workstation code already reported would no longer match.
TEST(CMD5, GoldenCodes) {
  struct Case {
    const char16_t* text;
    const char* md5_32;
    const char* md5_8;
  };
  const Case cases[] = {
      {u"", "40C5F0F09DE82A9B43150697408D4DFD", "E440F1EB"},
      {u"abc", "9CE9CC0FE8BACC276E6B30FC1CB570F1", "5A33DCAF"},
      {u"中", "B8A2AB069F079040ADF2B523BD6F08EB", "05B99D3F"},
      {u"中文考试", "D7E478A8A828B257C5B9F69920A4FC9D", "E899A121"},
      {u"0A-1B-00-FF-5C-3DSN-ATA-1", "603A9624D46DA1EFAF355E29A0054203", "0F507D8A"},
  };
  CMD5 md5;  // one object for all: no call affects another
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const QString text = QString::fromUtf16(c.text);
      EXPECT_EQ(md5.MD5_32(text), QString::fromLatin1(c.md5_32)) << text.toStdString();
      EXPECT_EQ(md5.MD5_8(text), QString::fromLatin1(c.md5_8)) << text.toStdString();
    }
  }
}

TEST(CMD5, ConstantsAreFrozen) {
  // Changing any of these breaks every workstation code already stored or reported.
  EXPECT_EQ(codes::kDigestWhitening.w1, 0xACDE0C18u);
  EXPECT_EQ(codes::kDigestWhitening.w2, 0x9A15BBC7u);
  EXPECT_EQ(codes::kDigestWhitening.w3, 0x73029ED7u);
  EXPECT_EQ(codes::kDigestWhitening.w4, 0x3C7D15F0u);
  EXPECT_EQ(codes::kDigestWhitening.m, 0xD08F20F3u);
}

}  // namespace
