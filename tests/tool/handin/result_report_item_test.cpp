#include "tool/handin/result_report_item.h"
#include "platform/current_error.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/tool/handin/report_fixture.h"
#include "tool/codes/cencrypt.h"
#include "tool/codes/cmd5.h"
#include "tool/handin/jet_like.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace handin;
using fixtures::Layout;
using handintest::ReportApp;
using handintest::Rows;
using handintest::Value;
using testsupport::PeerReply;

namespace {

const QString kPage = "/InteractData/XmlResultByHard.aspx";
const QString kNoData = QString::fromUtf8("备份文件中找不到该考生的数据");
const Value N;  // NULL

// Candidate 517 with an older finished attempt 88 and the newest attempt 89: three answer rows
// with their questions, one answer row without a question, and another candidate's failure.
void addCandidate517(const ReportApp& app) {
  const QString db = app.unpackedDb();
  app.add(db, {"student",
               {"stu_no", "police_no", "ptype_no", "pgrade_no", "birthday", "pos_level", "stu_unit_no", "stu_unit",
                "stu_sex"},
               {{"517", "P01", "2", "3", "1990/01/02", "L1", "U01", "一中队", "男"}}});
  app.add(db, {"student0", {"stu_no", "stu_name", "test_id"}, {{"517", "张三<&>", "7"}}});
  app.add(db,
          {"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"517", "88", "2024/02/01 10:00:00"}, {"517", "89", N}}});
  app.add(db, {"exam",
               {"exm_no", "exm_name", "exm_type", "test_id", "exm_pointType", "exm_pointLen"},
               {{"88", "旧考试", 1, "7", "", 0},
                {"89", "计算机基础", 2, "7", "50", 0},
                {"89", "计算机基础", 1, "7", "80", 1}}});
  app.add(db, {"question",
               {"qst_no", "exm_no", "test_id", "qst_type", "qst_asw"},
               {{"7", "89", "7", 1, "A"}, {"8", "89", "7", 3, "B"}, {"9", "89", "7", 11, "op"}}});
  app.add(db, {"result",
               {"stu_no", "exm_no", "qst_no", "rst_asw", "exm_pnt", "rst_pnt", "rst_pnt1", "rst_pnt2"},
               {{"517", "89", "7", "A'<b>", 2, 2, 2, 2},
                {"517", "89", "8", "B\"&amp;&x&nbsp;y", 2, 0, 0, 0},
                {"517", "89", "9", "&nbsp;无法打开", 3, 0, 0, 0},
                {"517", "89", "99", "Z", 1, 1, 1, 1},
                {"600", "89", "7", "解析失败", 2, 0, 0, 0}}});
  app.add(db, {"version_t", {"test_id", "version"}, {{"6", "V1"}, {"7", "V2.1"}}});
}

// "(none)" tells a missing element from an empty one, which yields "". The dot matches no newline,
// so both tags must stand on one line, as they do in the report.
QString element(const QByteArray& body, const QString& name) {
  const auto m = QRegularExpression("<" + name + ">(.*)</" + name + ">").match(QString::fromUtf8(body));
  return m.hasMatch() ? m.captured(1) : QStringLiteral("(none)");
}

// Every run has its own application folder, workstation and Ui, so rows and boxes of one case
// cannot reach the next. The peer comes from outside because it collects the requests of several
// runs.
struct ItemRun {
  explicit ItemRun(const testsupport::WebPeer& peer) : window{peer.url(""), "517"} {}
  ReportApp app{Layout::Item};
  handintest::FixedWorkstation station;
  testsupport::ScriptedUi ui;
  ReportContext window;
};

}  // namespace

TEST(PostHandInResultXml, TheWholeBodyByteForByte) {
  testsupport::WebPeer peer;
  for (const int16_t uploadType : {int16_t(1), int16_t(2)}) {
    ItemRun run(peer);
    addCandidate517(run.app);
    peer.queue(kPage, {200, {}, "<root><error></error></root>"});

    EXPECT_EQ(PostHandInResultXml(run.window, uploadType), "");
    ASSERT_EQ(run.ui.boxes().size(), 1);
    const platform::MessageBox& box = run.ui.boxes()[0];
    EXPECT_EQ(box.text, "真的要对考生[517]进行手动交卷吗?");
    EXPECT_EQ(box.title, "手动交卷");
    EXPECT_EQ(box.icon, platform::MsgIcon::Question);
    EXPECT_EQ(box.buttons, platform::MsgButtons::YesNo);

    const QString scoreKey = uploadType == 1 ? CEncrypt().GetResponseCodeLcPnt("3NHOQ517", "7517") : QString();
    const QStringList lines = {
        "<?xml version='1.0' ?>",
        "<root>",
        "<courty></courty>",
        "<ip></ip>",
        "<stu_no>517</stu_no>",
        "<stu_name>张三&lt;&amp;&gt;</stu_name>",
        "<exm_no>89</exm_no>",
        "<exm_pnt>3</exm_pnt>",
        "<uploadtype>" + QString::number(uploadType) + "</uploadtype>",
        "<exm_name>计算机基础</exm_name>",
        "<exm_pgrade></exm_pgrade>",
        "<exm_ptype></exm_ptype>",
        "<police_no>P01</police_no>",
        "<ptype_no>2</ptype_no>",
        "<Pgrade_no>3</Pgrade_no>",
        "<birthday>1990/01/02</birthday>",
        "<Pos_level>L1</Pos_level>",
        "<stu_unit_no>U01</stu_unit_no>",
        "<stu_unit>一中队</stu_unit>",
        "<stu_sex>男</stu_sex>",
        "<testid>7</testid>",
        "<lcpntmark>" + scoreKey + "</lcpntmark>",
        "<versionno>V2.1</versionno>",
        "<QstAsw>7◢◣◢◣A&apos;&lt;b&gt;◢◣2◢◣2◆■◆8◢◣◢◣B&quot;&amp;&amp;x y◢◣2◢◣0◆■◆9◢◣◢◣ 无法打开◢◣3◢◣0</QstAsw>",
        "<macinfo>" + CMD5().MD5_8("0A-1B-00-FF-5C-3DSN-1") + "</macinfo>",
        "<uploadtime>2024-03-01 09:05:03</uploadtime>",
        "<exm_pnt2>2.4</exm_pnt2>",
        "<scorepercentage>0</scorepercentage>",
        "<iszeor>2</iszeor>",
        "<errorContent>评分过程报错1个：[9],</errorContent>",
        "<proid>12</proid></root>",
        ""};
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), uploadType);
    EXPECT_EQ(QString::fromUtf8(seen.back().body), lines.join("\r\n"));
    EXPECT_EQ(seen.back().header("Content-Length"), QByteArray::number(seen.back().body.size()));
    EXPECT_EQ(scoreKey.isEmpty(), uploadType != 1);
  }
}

TEST(PostHandInResultXml, RepliesOfTheServer) {
  struct Case {
    const char* name;
    PeerReply reply;
    QString result;
  };
  const Case cases[] = {
      {"empty error element", {200, {}, "<root><error/></root>"}, ""},
      {"no error element", {200, {}, "<root/>"}, ""},
      {"refusal, kept as it is", {200, {}, "<root><error>考生未报名</error></root>"}, "考生未报名"},
      {"not xml", {500, {}, "Server Error"}, "服务器WEB地址不正确，请核实服务器地址！"},
      {"empty reply", {200, {}, ""}, "提交信息时出错：返回信息为空"},
      {"connection closed", PeerReply::closing(), "提交信息时出错：返回信息为空"},
  };
  testsupport::WebPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRun run(peer);
    addCandidate517(run.app);
    peer.queue(kPage, c.reply);
    EXPECT_EQ(PostHandInResultXml(run.window, 1), c.result);
    EXPECT_EQ(run.ui.boxes().size(), 1);  // the question only
    if (c.result.startsWith("服务器")) {
      EXPECT_FALSE(platform::err().isSet());
    }
  }
  EXPECT_EQ(peer.requests().size(), qsizetype(std::size(cases)));
}

TEST(PostHandInResultXml, NothingIsPostedWithoutDataAnswerOrAddress) {
  struct Case {
    const char* name;
    bool addData;
    bool unpacked;
    const char* stuNo;
    bool answerNo;
    bool web;
    QString result;
    int boxes;
  };
  const Case cases[] = {
      {"answer No", true, true, "517", true, true, "NoUp", 1},
      {"no web address", true, true, "517", false, false, "Web地址错误", 1},
      {"candidate not in the file", true, true, "518", false, true, kNoData, 0},
      {"file did not unpack", false, false, "517", false, true, kNoData, 0},
  };
  testsupport::WebPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRun run(peer);
    if (c.addData) addCandidate517(run.app);
    if (!c.unpacked) QFile::remove(run.app.unpackedDb());
    if (c.answerNo) run.ui.answer(platform::MsgResult::No);
    const ReportContext window{c.web ? run.window.gcWeb : QString(), c.stuNo};
    EXPECT_EQ(PostHandInResultXml(window, 1), c.result);
    EXPECT_EQ(run.ui.boxes().size(), c.boxes);
  }
  EXPECT_TRUE(peer.requests().isEmpty());
}

TEST(PostHandInResultXml, CandidateWithoutAnswersOrExamRow) {
  testsupport::WebPeer peer;
  ItemRun run(peer);
  const QString db = run.app.unpackedDb();
  run.app.add(db, {"stu_exm", {"stu_no", "exm_no"}, {{"517", "89"}}});
  peer.queue(kPage, {200, {}, "<root/>"});
  EXPECT_EQ(PostHandInResultXml(run.window, 1), "");
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  const struct {
    const char* name;
    const char* text;
  } expected[] = {{"exm_pnt", "0"}, {"QstAsw", ""},   {"scorepercentage", "0"}, {"iszeor", "0"},   {"errorContent", ""},
                  {"testid", "0"},  {"stu_name", ""}, {"versionno", ""},        {"exm_pnt2", "0"}, {"police_no", ""}};
  for (const auto& e : expected) EXPECT_EQ(element(seen[0].body, e.name), QString::fromUtf8(e.text)) << e.name;
}

TEST(PostHandInResultXml, ValuesThatCannotBeWorkedOut) {
  struct Case {
    const char* name;
    const char* change;
    std::vector<std::pair<const char*, const char*>> elements;  // "(none)": left out
  };
  const Case cases[] = {
      {"point type out of range",
       "update exam set exm_pointType = '99999' where exm_type = 1",
       {{"exm_pnt2", "(none)"}, {"scorepercentage", "0"}, {"exm_pnt", "3"}}},
      {"no full points", "update result set exm_pnt = 0", {{"scorepercentage", "1"}, {"exm_pnt2", "2.4"}}},
      {"no question table",
       "drop table question",
       {{"QstAsw", ""}, {"iszeor", "(none)"}, {"errorContent", "(none)"}, {"scorepercentage", "0"}, {"exm_pnt", "3"}}},
  };
  testsupport::WebPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRun run(peer);
    addCandidate517(run.app);
    run.app.execute(run.app.unpackedDb(), c.change);
    peer.queue(kPage, {200, {}, "<root/>"});
    EXPECT_EQ(PostHandInResultXml(run.window, 1), "");
    const QByteArray body = peer.requests().back().body;
    for (const auto& [name, text] : c.elements) EXPECT_EQ(element(body, name), QString::fromUtf8(text)) << name;
    EXPECT_EQ(element(body, "macinfo").size(), 8);
  }
  EXPECT_EQ(peer.requests().size(), qsizetype(std::size(cases)));
}

TEST(ReportPointText, PointTypes) {
  struct Case {
    float point;
    const char* type;
    int16_t len;
    const char* text;
  };
  const Case cases[] = {
      {85.5f, "80", 1, "68.8"},  // 86 x 80 / 100
      {85.5f, "100", 1, "85.5"},     {85.5f, "", 1, "85.5"}, {85.5f, "abc", 1, "85.5"},
      {85.5f, " 100.0 ", 2, "85.5"}, {77, "60", 2, "46.2"},  {85.4f, "80", 0, "68"},
      {0.5f, "100", 0, "0.5"},       {1, "80.5", 1, "0.8"},  // the type rounds to 80, ties to even
      {100, "81.5", 0, "82"},                                // and to 82
      {2.5f, "50", 1, "1.5"},                                // the point becomes 3 first (half up)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ReportPointText(c.point, c.type, c.len), c.text);
  }
  EXPECT_THROW(ReportPointText(1, "40000", 1), platform::RunError);
}
