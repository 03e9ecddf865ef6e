/*
 * Checks how the item code and client.ini decide the database paths and connection texts, and how
 * scores, rounded numbers, times and text lines are formed. The layout tests write client.ini into
 * a temporary application folder and read the paths back, so the functions have to follow the file
 * as it is at the time of the call. The application paths and the fixed clock are shared by the
 * whole process.
 */
#include "platform/clock.h"
#include "platform/current_error.h"
#include "tests/support/temp_app.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/value_text.h"

#include <gtest/gtest.h>

using namespace Module1;

TEST(Layout, ItemCodeAndItsFiles) {
  testsupport::TempApp app;
  struct Case {
    const char* ini;
    const char* item;
  };
  // A missing file, a missing key, an empty value and a value that would lead out of the folder
  // all fall back to DAVU; only a plain code such as ABC is taken.
  const Case cases[] = {
      {nullptr, "DAVU"},
      {"[initInfo]\nproid=1\n", "DAVU"},
      {"[initInfo]\nitem_id=\n", "DAVU"},
      {"[initInfo]\nitem_id=ABC\n", "ABC"},
      {"[initInfo]\nitem_id=../x\n", "DAVU"},
  };
  for (const auto& c : cases) {
    // Removed in each round, because a null ini stands for no file at all.
    QFile::remove(app.path("client.ini"));
    if (c.ini) app.write("client.ini", c.ini);
    const QString item = QString::fromUtf8(c.item);
    EXPECT_EQ(GetItemId(), item);
    EXPECT_EQ(GetItemQuestionDbPath(), app.path(item + "/test2/question.mdb"));
    EXPECT_TRUE(GetFileDataDbConnStr("").contains("Data Source=" + app.path(item + "/test2/Filedata.dat") + ";"));
  }
}

TEST(Layout, ConnectionTextsAndDefaults) {
  testsupport::TempApp app;
  app.write("client.ini", "[initInfo]\nproid=P9\n");
  EXPECT_EQ(GetProId(), "P9");
  EXPECT_EQ(GetQuestionDbPath(), app.path("redu/test1/question.mdb"));
  const QString copy = " " + app.path("tmp/x y/question.mdb");  // used unchanged, not trimmed
  for (const QString& text :
       {GetQuestionDbConnStr(copy), GetItemQuestionDbConnStr(copy), GetTmpQuestionDbConnStr(copy)}) {
    EXPECT_TRUE(
        text.startsWith("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + copy + ";Jet OLEDB:Database Password="));
    EXPECT_TRUE(text.endsWith(";admin"));
  }
  EXPECT_TRUE(GetTmpQuestionDbConnStr("").contains(app.path("tmp/question.mdb")));
  // The `redu` folder alone decides: false before it is made, true right after, so the answer is
  // not kept from an earlier call.
  EXPECT_FALSE(IsPlatformLayout());
  app.mkdir("redu");
  EXPECT_TRUE(IsPlatformLayout());
}

TEST(Layout, AnswerFolderRoot) {
  platform::AppPaths::setCurrent(platform::AppPaths("/media/e/exam/client", "/media/e"));
  EXPECT_EQ(GetCzktRoot("0"), "/media/e/CZKT");
  // Only this mode adds the closing slash. The mode is compared as text, so "01" is not "1" and
  // gives an empty path.
  EXPECT_EQ(GetCzktRoot("1"), "/media/e/CZKT/");
  EXPECT_EQ(GetCzktRoot("2"), "");
  EXPECT_EQ(GetCzktRoot("01"), "");
  platform::AppPaths::setCurrent(platform::AppPaths("/exam", "/"));
  // A root that already ends in a slash must not give "//CZKT".
  EXPECT_EQ(GetCzktRoot("0"), "/CZKT");
}

TEST(Values, ScoreTextAndRounding) {
  struct S {
    float v;
    const char* t;
  };
  // A value between -1 and 0 loses its leading zero while a positive one keeps it, and a third is
  // cut to the seven digits a float can bear.
  const S scores[] = {{0.f, "0"},    {0.25f, "0.25"}, {100.f, "100"}, {85.5f, "85.5"}, {1.f / 3, "0.3333333"},
                      {0.5f, "0.5"}, {-0.5f, "-.5"}};
  for (const auto& s : scores) EXPECT_EQ(FormatScoreText(s.v), QString::fromUtf8(s.t)) << s.v;
  struct R {
    double v;
    int d;
    double r;
  };
  // Halves go up, not away from zero: -2.5 plus 0.5 has the floor -2. The double nearest to 1.005
  // lies just below it, so two places give 1 and not 1.01.
  const R rounds[] = {{85.555, 2, 85.56}, {90, 0, 90}, {2.5, 0, 3}, {-2.5, 0, -2}, {1.005, 2, 1}, {68.75, 1, 68.8}};
  for (const auto& r : rounds) EXPECT_DOUBLE_EQ(RoundHalfUp(r.v, r.d), r.r) << r.v << "," << r.d;
}

TEST(Values, NowText) {
  platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
  EXPECT_EQ(GetNowText(), "2024/03/01 09:05:03");
  // Ends the fixed time, which would otherwise reach later tests in the same process.
  platform::setFixedNow(std::nullopt);
}

TEST(Values, AppendTextLine) {
  testsupport::TempApp app;
  // An empty path means readme.txt in the application folder, so both lines end up in one file.
  AppendTextLine(QStringLiteral("第一行"), "");
  AppendTextLine("second", app.path("readme.txt"));
  // The three Chinese characters take two bytes each, where UTF-8 would take three, and each line
  // ends in CR LF.
  EXPECT_EQ(testsupport::readFile(app.path("readme.txt")), QByteArray("\xB5\xDA\xD2\xBB\xD0\xD0\r\nsecond\r\n"));
  try {
    // Missing folders are not created; the call fails with the path error.
    AppendTextLine("x", app.path("missing/folder/file.txt"));
    FAIL();
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), platform::errnum::PathNotFound);
  }
}
