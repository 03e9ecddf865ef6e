#include "tool/handin/result_report_platform.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/tool/handin/report_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace handin;
using fixtures::Layout;
using handintest::ReportApp;
using handintest::Value;
using testsupport::PeerReply;

namespace {

const QString kPage = "/InteractData/Xmlresult2.aspx";
const QString kNow = "2024/03/01 09:05:03";
const Value N;  // NULL

// Candidate 512: an older unfinished attempt 15, a finished 16, the newest unfinished 17, an
// attempt 19 whose empty end time counts as finished; candidate 600 has a newer unfinished one.
void addCandidate512(const ReportApp& app) {
  const QString db = app.unpackedDb();
  app.add(db, {"stu_exm",
               {"stu_no", "exm_no", "exm_type", "exm_endtime"},
               {{"512", "15", 2, N},
                {"512", "16", 2, "2024/02/01 10:00:00"},
                {"512", "17", 2, N},
                {"600", "18", 2, N},
                {"512", "19", 2, ""}}});
  app.add(db, {"exam", {"exm_no", "exm_name"}, {{"16", "旧考试"}, {"17", "Office操作"}, {"18", "其他"}}});
  app.add(db, {"question",
               {"qst_no", "exm_no", "test_id", "qst_type", "qst_asw", "knowledge_no"},
               {{"7", "17", "5", 1, "A", "K1"}, {"8", "17", "5", 11, "<x>&nbsp;y", "K2"}}});
  app.add(db, {"result",
               {"stu_no", "exm_no", "qst_no", "rst_pnt", "exm_pnt", "rst_asw"},
               {{"512", "17", "7", 30, 40, " A'\"&b"},
                {"512", "17", "8", 15, 20, "a&nbsp;b<c>&amp;"},
                {"512", "17", "99", 0, 0, "no question"},
                {"600", "17", "7", 40, 40, "other"}}});
  app.add(app.liveDb(),
          {"stu_exm", {"stu_no", "exm_no", "exm_uploaded"}, {{"512", "17", 0}, {"512", "16", 0}, {"600", "17", 0}}});
}

// exm_datetime and exm_uploaded of the live rows, in order: 512/17, 512/16, 600/17.
QStringList stamps(const ReportApp& app) {
  // The order by id keeps the rows in their places whatever an update changes. A NULL time prints
  // as "-", so "-|0" stands for a row that was not touched.
  const auto rs = app.query(app.liveDb(), "select exm_datetime, exm_uploaded from stu_exm order by id");
  QStringList out;
  for (int r = 0; r < rs.rowCount(); ++r)
    out << (rs.value(r, 0).isNull() ? "-" : rs.value(r, 0).toText()) + "|" + rs.value(r, 1).toText();
  return out;
}

struct PlatformRun {
  ReportApp app{Layout::Platform};
  handintest::FixedWorkstation station;
  testsupport::ScriptedUi ui;
};

}  // namespace

TEST(PostExamResultXml2, TheWholeBodyByteForByteAndTheStamp) {
  PlatformRun run;
  addCandidate512(run.app);
  testsupport::WebPeer peer;
  peer.queue(kPage, {200, {}, "<root><error></error></root>"});

  EXPECT_EQ(PostExamResultXml2({peer.url(""), "512"}, 1), "");
  EXPECT_TRUE(run.ui.boxes().isEmpty());
  const QStringList lines = {"<?xml version='1.0' ?>",
                             "<root>",
                             "<courty></courty>",
                             "<mac>0A-1B-00-FF-5C-3D</mac>",
                             "<ip>192.168.10.23</ip>",
                             "<stu_no>512</stu_no>",
                             "<stu_name></stu_name>",
                             "<class_no></class_no>",
                             "<exm_no>17</exm_no>",
                             "<stu_pnt>75</stu_pnt>",
                             "<exm_pnt>60</exm_pnt>",
                             "<exm_mode>0</exm_mode>",
                             "<exm_type>2</exm_type>",
                             "<exm_name>Office操作</exm_name>",
                             "<exm_pgrade></exm_pgrade>",
                             "<exm_ptype></exm_ptype>",
                             "<test_id>1</test_id>",
                             "<qst_info>512^^7^^30^^40^^ A'\"&amp;b^^A^^17^^5^^2^^K1^^1||"
                             "512^^8^^15^^20^^a▲▼b&lt;c&gt;&amp;^^&lt;x&gt;▲▼y^^17^^5^^2^^K2^^11</qst_info>",
                             "<proid>12</proid>",
                             "<unitno>U7</unitno>",
                             "<proid>12</proid></root>",
                             ""};
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(QString::fromUtf8(seen[0].body), lines.join("\r\n"));
  EXPECT_EQ(stamps(run.app), QStringList({kNow + "|1", "-|0", "-|0"}));
}

TEST(PostExamResultXml2, RepliesOfTheServerAndTheStamp) {
  const QString notXml = "服务器WEB地址不正确，请核实服务器地址！";
  struct Case {
    const char* name;
    PeerReply reply;
    QString result;
    bool uploaded;
    bool box;
  };
  const Case cases[] = {
      {"empty error element", {200, {}, "<root><error/></root>"}, "", true, false},
      {"no error element", {200, {}, "<root/>"}, "", true, false},
      {"refusal", {200, {}, "<root><error>考生未报名</error></root>"}, "提交信息时出错：考生未报名", false, false},
      {"not xml", {500, {}, "<html><body>Server Error"}, notXml, false, true},
      {"empty reply", {200, {}, ""}, "提交信息时出错：返回信息为空", false, false},
  };
  testsupport::WebPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformRun run;
    addCandidate512(run.app);
    peer.queue(kPage, c.reply);
    EXPECT_EQ(PostExamResultXml2({peer.url(""), "512"}, 1), c.result);
    EXPECT_EQ(stamps(run.app), QStringList({kNow + (c.uploaded ? "|1" : "|0"), "-|0", "-|0"}));
    EXPECT_EQ(run.ui.texts(), c.box ? QStringList{notXml} : QStringList{});
    if (c.box) {
      EXPECT_EQ(run.ui.boxes()[0].title, "");
      EXPECT_EQ(run.ui.boxes()[0].icon, platform::MsgIcon::None);
    }
  }
  EXPECT_EQ(peer.requests().size(), qsizetype(std::size(cases)));
}

TEST(PostExamResultXml2, WithoutAddressOrExamNothingIsPosted) {
  struct Case {
    const char* name;
    const char* stuNo;
    bool web;
    bool unpacked;
    QString result;
    QStringList stamps;
  };
  const QString noData = "备份文件中找不到该考生的数据";
  const Case cases[] = {
      {"no web address: still stamped", "512", false, true, "Web地址错误", {kNow + "|0", "-|0", "-|0"}},
      {"candidate without an unfinished attempt", "513", true, true, noData, {"-|0", "-|0", "-|0"}},
      {"file did not unpack", "512", true, false, noData, {"-|0", "-|0", "-|0"}},
  };
  testsupport::WebPeer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformRun run;
    addCandidate512(run.app);
    run.app.add(run.app.unpackedDb(), {"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"513", "17", "2024/02/01"}}});
    if (!c.unpacked) QFile::remove(run.app.unpackedDb());
    EXPECT_EQ(PostExamResultXml2({c.web ? peer.url("") : QString(), c.stuNo}, 1), c.result);
    EXPECT_EQ(stamps(run.app), c.stamps);
    EXPECT_TRUE(run.ui.boxes().isEmpty());
  }
  EXPECT_TRUE(peer.requests().isEmpty());
}

TEST(PostExamResultXml2, NoResultRowsGiveZeroAndAnEmptyQuestionList) {
  PlatformRun run;
  run.app.add(run.app.unpackedDb(), {"stu_exm", {"stu_no", "exm_no", "exm_type"}, {{"512", "17", 2}}});
  testsupport::WebPeer peer;
  peer.queue(kPage, {200, {}, "<root/>"});
  EXPECT_EQ(PostExamResultXml2({peer.url(""), "512"}, 1), "");
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  const QString body = QString::fromUtf8(seen[0].body);
  for (const char* line :
       {"<stu_pnt>0</stu_pnt>", "<exm_pnt>0</exm_pnt>", "<qst_info></qst_info>", "<exm_name></exm_name>"})
    EXPECT_TRUE(body.contains(QString::fromUtf8(line))) << line;
}
