/*
 * Converts between QString and GBK bytes in strict and lossy forms, and checks single codes and
 * cuts at a byte limit.
 */
#include "platform/gbk.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Gbk, RoundTripOfChineseText) {
  const QString text = QStringLiteral("手动交卷 abc 子目录");
  auto bytes = gbk::encode(text);
  ASSERT_TRUE(bytes);
  // Four and three Chinese characters at two bytes each, plus the five single bytes of " abc ",
  // make 19.
  EXPECT_EQ(bytes->size(), 4 * 2 + 5 + 3 * 2);
  EXPECT_EQ(gbk::decode(*bytes), text);
}

TEST(Gbk, StrictFormsReportWhatCannotConvert) {
  EXPECT_FALSE(gbk::encode(QStringLiteral("a\U0001F600")));  // an emoji has no GBK form
  // The emoji is two UTF-16 units, hence two question marks.
  EXPECT_EQ(gbk::encodeLossy(QStringLiteral("a\U0001F600b")), QByteArray("a??b"));
  EXPECT_FALSE(gbk::decode(QByteArray("\x81", 1)));  // a lead byte alone
  EXPECT_EQ(gbk::decodeLossy(QByteArray("a\xFF"
                                        "b",
                                        3)),
            QStringLiteral("a\uFFFDb"));
}

TEST(Gbk, CodeOfOneUnit) {
  EXPECT_EQ(gbk::codeOf(u'A'), 65u);
  EXPECT_EQ(gbk::codeOf(u'中'), 0xD6D0u);
  EXPECT_EQ(gbk::codeOf(u'\u20AC'), 0x80u);  // the euro sign is CP936's single byte 0x80
  // Half a surrogate pair gives 63, the code of '?'.
  EXPECT_EQ(gbk::codeOf(char16_t(0xD800)), 63u);
}

TEST(Gbk, PrefixNeverSplitsADoubleByteCharacter) {
  QByteArray b = *gbk::encode(QStringLiteral("a中中"));  // 5 bytes
  EXPECT_EQ(gbk::prefixWithoutSplit(b, 5), 5);
  // The characters end at bytes 1, 3 and 5, so a limit of 4 falls back to 3, and 2 to 1.
  EXPECT_EQ(gbk::prefixWithoutSplit(b, 4), 3);
  EXPECT_EQ(gbk::prefixWithoutSplit(b, 2), 1);
  EXPECT_EQ(gbk::prefixWithoutSplit(b, 0), 0);
}
