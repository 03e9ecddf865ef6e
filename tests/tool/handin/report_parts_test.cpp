#include "platform/current_error.h"
#include "platform/number_text.h"
#include "tests/support/qstring_print.h"
#include "tests/tool/handin/report_fixture.h"
#include "tool/handin/jet_like.h"
#include "tool/handin/report_common.h"
#include "tool/handin/result_report_item.h"
#include "tool/handin/result_report_platform.h"

#include <gtest/gtest.h>

#include <optional>

using namespace handin;
using fixtures::Layout;
using handintest::ReportApp;
using handintest::Value;

namespace {
const Value N;  // NULL
}

TEST(JetLike, PatternsOfJet) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"abc", "a%", true},
      {"ABC", "%b%", true},
      {"abc", "%d%", false},
      {"", "%", true},
      {"", "_", false},
      {"a", "_", true},
      {"ab", "_", false},
      {"b", "[a-c]", true},
      {"d", "[a-c]", false},
      {"x", "[!x]", false},
      {"y", "[!x]", true},
      {"a[b", "a[b", true},
      {"aXbXc", "%X%c", true},
      {"50%", "50[%]", true},
      {"505", "50[%]", false},
      {"题7 无法打开文件", "%无法打开%", true},
      {"x 本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00分", "%[   ]本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00%", true},
      {"x本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00", "%[   ]本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00%", false},
      {"本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00", "%[   ]本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00%", false},
      {" 本步分数：0.00 &NBSP;&nbsp;×  本题累计：0.00", "%[   ]本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00%", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JetLike(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.match)
        << c.text << " / " << c.pattern;
}

TEST(XmlEscapeText, ReplacesInItsOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a'b<c>d\"e", "a&apos;b&lt;c&gt;d&quot;e"},
      {"x&nbsp;y&amp;z&", "x y&amp;z&"},  // & stays: references reach the server as references
      {"&lt;", "&lt;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlEscapeText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

TEST(ReportBody, ValuesAreEscapedAndMarkupKeepsItsReferences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case bare[] = {
      {"a & b", "a &amp; b"},
      {"&amp;&lt;&#65;&#x4e00;&apos;", "&amp;&lt;&#65;&#x4e00;&apos;"},
      {"&#;&#x;&;&", "&amp;#;&amp;#x;&amp;;&amp;"},
      {"&nbsp", "&amp;nbsp"},
      {"plain", "plain"},
  };
  for (const Case& c : bare) EXPECT_EQ(EscapeBareAmpersands(c.in), c.out) << c.in;

  ReportBody body;
  body.add("stu_name", "</stu_name><x>&'\"").addMarkup("QstAsw", "&lt;b&gt; & c");
  EXPECT_EQ(body.text(),
            "<?xml version='1.0' ?>\r\n<root>\r\n<stu_name>&lt;/stu_name&gt;&lt;x&gt;&amp;&apos;&quot;</stu_name>\r\n"
            "<QstAsw>&lt;b&gt; &amp; c</QstAsw>\r\n</root>\r\n");
}

// One candidate per case in one unpacked database, all in exam 5.
TEST(GetZeroScoreSummary, BandsAndJudgingErrors) {
  ReportApp app(Layout::Item);
  const QString db = app.unpackedDb();
  app.add(db, {"question", {"qst_no", "qst_type"}, {{"1", 1}, {"2", 6}, {"10", 10}, {"11", 11}, {"21", 41}}});
  const QString judged = " 本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00";
  app.add(db, {"result",
               {"stu_no", "exm_no", "qst_no", "rst_pnt", "rst_asw"},
               {{"A", "5", "1", 0, "x"},
                {"A", "5", "2", N, "y"},
                {"A", "5", "11", 4, "ok"},
                {"A", "6", "1", 3, "x"},  // another exam of A
                {"B", "5", "1", 1, "x"},
                {"B", "5", "11", 0, "ok"},
                {"B", "5", "21", N, "题目" + judged},
                {"C", "5", "1", 0, "解析失败"},
                {"C", "5", "11", 0, "无法创建对象"},
                {"C", "5", "99", 0, "不存在"},
                {"D", "5", "10", 0, "x"},
                {"D", "5", "11", 2, "评分过程出错"},
                {"E", "5", "11", 5, "无法打开"},
                {"F", "5", "1", 0, "解析失败"},
                {"G", "5", "1", -1, "x"},
                {"G", "5", "11", 0.5, "本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00"}}});
  struct Case {
    const char* stuNo;
    const char* summary;
  };
  const Case cases[] = {
      {"A", "1||"},                                 // objective all zero (NULL as 0), operation scored
      {"B", "2||评分过程报错1个：[21],"},           // operation all zero
      {"C", "3||评分过程报错3个：[1],[11],[99],"},  // both; a row without a question still counts
      {"D", "0||评分过程报错1个：[11],"},           // type 10 in no band: no objective rows at all
      {"E", "0||评分过程报错1个：[11],"},
      {"F", "1||评分过程报错1个：[1],"},
      {"G", "1||"},  // below zero is not above zero; no blank before
      {"Z", "0||"},  // no rows
  };
  for (const Case& c : cases) EXPECT_EQ(GetZeroScoreSummary(c.stuNo, "5"), QString::fromUtf8(c.summary)) << c.stuNo;
}

TEST(GetJudgePassDiffPercent, PassesApart) {
  ReportApp app(Layout::Item);
  const QString db = app.unpackedDb();
  app.add(db, {"result",
               {"stu_no", "exm_no", "rst_pnt1", "rst_pnt2", "exm_pnt"},
               {{"A", "5", 30, 25, 50},
                {"A", "5", 20, 20, 50},    // 5 of 100
                {"B", "5", 0, 18.8, 200},  // 9.4
                {"C", "5", 19, 0, 200},    // 9.5: ties to even, 10
                {"D", "5", 21, 0, 200},    // 10.5: 10
                {"E", "5", 1, N, 10},      // a NULL sum
                {"F", "5", 1, 0, 0},       // no full points
                {"G", "5", 400, 0, 1}}});  // 40000 percent
  struct Case {
    const char* stuNo;
    std::optional<int> percent;
  };
  const Case cases[] = {{"A", 5}, {"B", 9}, {"C", 10},           {"D", 10},
                        {"E", 0}, {"Z", 0}, {"F", std::nullopt}, {"G", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuNo);
    if (c.percent) {
      EXPECT_EQ(GetJudgePassDiffPercent(c.stuNo, "5"), *c.percent);
    } else {
      EXPECT_THROW(GetJudgePassDiffPercent(c.stuNo, "5"), platform::RunError);
    }
  }
}

TEST(ScorePercentage, OfTheTotal) {
  struct Case {
    int rows;
    double scored, total;
    const char* text;
  };
  const Case cases[] = {
      {2, 45, 60, "75"},  {1, 1, 3, "33.3"}, {2, 2, 3, "66.7"}, {2, 5, 0, "5"},
      {2, 2.5, 0, "2.5"}, {0, 0, 0, "0"},    {3, 0, 60, "0"},   {1, 1, 8, "12.5"},  // 12.5 stays; one decimal
      {1, 1, 1600, ".1"},                                                           // .0625 to one decimal
  };
  for (const Case& c : cases) EXPECT_EQ(platform::singleText(ScorePercentage(c.rows, c.scored, c.total)), c.text);
}
