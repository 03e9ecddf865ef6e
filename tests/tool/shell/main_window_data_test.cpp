// What the main window reads: the examining candidate, the newest open attempt, the score table
// with the server's score display setting, and the client reset.
#include "tool/shell/main_window_data.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"
#include "tool/shell/client_reset.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <optional>

using platform::db::Connection;
using platform::db::Value;
using testsupport::PeerReply;

namespace {

const QList<QPair<QByteArray, QByteArray>> kXml = {{"Content-Type", "text/xml; charset=utf-8"}};
const char kSetting[] = "/InteractData/XmlGetExamSeting.aspx";

// A well-formed reply around V, which goes in as it is, so a test can also send text that is no
// number.
PeerReply showScore(const char* v) {
  return {200, kXml, QByteArray("<?xml version='1.0'?><root><showScore>") + v + "</showScore></root>"};
}

// Writes the client.ini that leads the program to the peer. It has to be there before the first
// question to the server; the project number P1 comes back in the request body checked below.
void pointTo(const testsupport::TempApp& app, const testsupport::WebPeer& peer) {
  app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\nproid=P1\r\n").toUtf8());
}

}  // namespace

TEST(CurrentCandidate, FirstResultRowNotJudgedOrNotUploaded) {
  struct Row {
    const char* stuNo;
    std::optional<int> judged;
    int upload;
  };  // judged nullopt: not written
  struct Case {
    std::vector<Row> rows;
    const char* expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"1001", -1, 1}}, ""},
      {{{"1001", -1, 1}, {"1002", 0, 1}, {"1003", -1, 0}}, "1002"},
      {{{"1001", -1, 0}, {"1002", 0, 0}}, "1001"},
      {{{"1001", -1, 1}, {"1002", std::nullopt, 1}}, "1002"},  // as the exam client writes it: No
  };
  for (bool platformLayout : {false, true}) {
    for (const auto& c : cases) {
      fixtures::App app(platformLayout ? fixtures::Layout::Platform : fixtures::Layout::Item);
      Connection db = app.open(app.questionDb());
      for (const Row& r : c.rows) {
        if (r.judged)
          db.execute("insert into result (stu_no, qst_no, rst_judged, rst_upload) values (?, 'Q1', ?, ?)",
                     {r.stuNo, *r.judged, r.upload});
        else db.execute("insert into result (stu_no, qst_no, rst_upload) values (?, 'Q1', ?)", {r.stuNo, r.upload});
      }
      EXPECT_EQ(shell::FindExaminingCandidate(), QString::fromUtf8(c.expected)) << platformLayout;
    }
  }
  testsupport::TempApp missing;
  EXPECT_EQ(shell::FindExaminingCandidate(), "");
}

TEST(CurrentCandidate, NewestOpenAttempt) {
  struct Attempt {
    int id;
    const char* stuNo;
    Value end;
    int type;
  };
  struct Case {
    std::vector<Attempt> attempts;
    bool onlyType2;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {{{5, "1001", Value(), 1}, {7, "1002", Value(), 1}}, false, "1002"},
      {{{5, "1001", Value(), 1}, {7, "1002", Value("2026/12/21 10:00:00"), 1}}, false, "1001"},
      {{{5, "1001", Value(""), 1}}, false, std::nullopt},  // the empty text counts as finished
      {{}, false, std::nullopt},
      {{{5, "1001", Value(), 2}, {7, "1002", Value(), 1}}, true, "1001"},
      {{{5, "1001", Value(), 2}, {7, "1002", Value(), 1}}, false, "1002"},
      {{{5, "1001", Value(), 1}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    fixtures::App app;
    Connection db = app.open(app.questionDb());
    for (const Attempt& a : c.attempts)
      db.execute("insert into stu_exm (id, stu_no, exm_no, exm_endtime, exm_type) values (?, ?, 'E1', ?, ?)",
                 {a.id, a.stuNo, a.end, a.type});
    EXPECT_EQ(shell::NewestOpenAttempt(c.onlyType2), c.expected);
  }
}

TEST(ScoreGrid, ScaledScoreTexts) {
  struct Case {
    double score;
    const char* unscaled;
    std::optional<QString> type;
    std::optional<QString> len;
    const char* shown;
  };
  const Case cases[] = {
      {85.5, "85.5", QString("100"), QString("1"), "85.5"}, {85.5, "85.5", QString("150"), QString("1"), "129"},
      {77, "77", QString("60"), QString("2"), "46.2"},      {77, "77", std::nullopt, QString("2"), "77"},
      {77, "77", QString(""), QString("2"), "77"},          {77, "77", QString("abc"), QString("2"), "77"},
      {77, "77", QString("40000"), QString("2"), "77"},  // beyond 16 bits: unscaled
      {77, "77", QString("60"), std::nullopt, "46"},     // no decimals given: none
      {77.4, "77.4", QString("60"), QString("1"), "46.2"},  {0.4, "0.4", QString("60"), QString("1"), "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::GridScoreText(c.score, c.unscaled, c.type, c.len), QString::fromUtf8(c.shown))
        << c.score << " " << c.type.value_or("null").toStdString();
}

TEST(ScoreGrid, ShowScoreQuestion) {
  struct Case {
    PeerReply reply;
    int16_t expected;
  };
  const Case cases[] = {
      {showScore("1"), 1},
      {showScore("0"), 0},
      {showScore("2.5"), 2},    // nearest, ties to even
      {showScore("70000"), 0},  // does not fit
      {showScore("x"), 0},
      {{200, kXml, "<?xml version='1.0'?><root><error>no such test</error></root>"}, 0},
      {{200, kXml, "not xml at all"}, 0},
      {{200, kXml, ""}, 0},
      {{500, {{"Content-Type", "text/html"}}, "<html><body>Server Error</body></html>"}, 0},
  };
  testsupport::TempApp app;
  testsupport::WebPeer peer;
  pointTo(app, peer);
  for (const auto& c : cases) {
    peer.queue(kSetting, c.reply);
    platform::err().set(5, "earlier");
    EXPECT_EQ(shell::GetExamShowScore("3001"), c.expected);
    EXPECT_FALSE(platform::err().isSet());
  }
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].body, "<?xml version='1.0' ?>\r\n<root>\r\n<testid>3001</testid>\r\n<proid>P1</proid></root>");
  peer.stop();
  EXPECT_EQ(shell::GetExamShowScore("3001"), 0);  // nobody listening
  EXPECT_FALSE(platform::err().isSet());
}

namespace {

// A question database together with a server to ask. The members are built in the order they are
// declared, so app has to stay above db, which opens a file inside it.
struct ScoreFixture {
  fixtures::App app;
  testsupport::WebPeer peer;
  Connection db = app.open(app.questionDb());
  ScoreFixture() { pointTo(app, peer); }
  // Adds one candidate of test 3001 with one attempt. A null end means not handed in, and null
  // points mean no score yet.
  void candidate(const char* stuNo, const char* exm, Value points, Value end) {
    db.execute("insert into student0 (stu_no, stu_name, test_id, stu_pnt) values (?, ?, ?, ?)",
               {stuNo, QString("名") + stuNo, "3001", points});
    db.execute("insert into stu_exm (stu_no, exm_no, exm_starttime, exm_endtime) values (?, ?, ?, ?)",
               {stuNo, exm, "2026/12/21 09:00:00", end});
  }
};

}  // namespace

TEST(ScoreGrid, RowsAskTheServerOncePerNumericScore) {
  ScoreFixture f;
  // With type 150 and one decimal, a published 85.5 shows as 129.
  f.db.execute("insert into exam (exm_no, test_id, exm_pointType, exm_pointLen) values ('E1', '3001', '150', 1)");
  const Value end("2026/12/21 10:00:00");
  f.candidate("1001", "E1", Value(85.5), end);
  f.candidate("1002", "E1", Value(85.5), Value());  // not handed in
  f.candidate("1003", "E1", Value(999), end);       // not published
  f.candidate("1004", "E1", Value(), end);          // no score: empty cell
  f.candidate("1005", "E1", Value(77), end);        // the server says no
  f.candidate("1006", "E9", Value(50), end);        // no such exam: no row
  // Just two replies are queued, and they are used in row order: yes for 1001 and no for 1005. The
  // rows between them are settled without the server, by the missing end time, the 999 and the
  // missing score. If one of them did ask, it would take the reply meant for 1005.
  f.peer.queue(kSetting, showScore("1"));
  f.peer.queue(kSetting, showScore("0"));
  const auto rows = shell::BuildScoreTable();
  // Six candidates give five rows, because 1006 sat an exam that is not in the exam table.
  ASSERT_EQ(rows.size(), 5u);
  const std::optional<QString> shown[] = {"129", "未交卷", "未公布", std::nullopt, "未公布"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].exm_point, shown[i]) << i;
  EXPECT_EQ(rows[0].stu_no, "1001");
  EXPECT_EQ(rows[0].stu_name, "名1001");
  EXPECT_EQ(rows[0].exm_starttime, "2026/12/21 09:00:00");
  EXPECT_EQ(rows[1].exm_endtime, std::nullopt);
  EXPECT_EQ(f.peer.requests().size(), 2);
}

// Data the other grid tests do not hold: several attempts of one candidate, a candidate with no
// attempt, Chinese names beyond the grid's 50 characters, a score kept as text, many candidates.
TEST(ScoreGrid, AttemptsNamesAndManyCandidates) {
  ScoreFixture f;
  f.db.execute("insert into exam (exm_no, test_id, exm_pointType, exm_pointLen) values ('E1', '3001', '100', 1)");
  const Value end("2026/12/21 10:00:00");
  f.candidate("1001", "E1", Value(85.5), end);
  f.db.execute("insert into stu_exm (stu_no, exm_no, exm_starttime, exm_endtime) values ('1001', 'E1', ?, null)",
               {"2026/12/21 11:00:00"});
  f.db.execute("insert into student0 (stu_no, stu_name, test_id, stu_pnt) values ('1002', '无场次', '3001', 60)");
  const QString longName = QString("张").repeated(60);
  f.db.execute("insert into student0 (stu_no, stu_name, test_id, stu_pnt) values ('1003', ?, '3001', '72.5')",
               {longName});
  f.db.execute("insert into stu_exm (stu_no, exm_no, exm_starttime, exm_endtime) values ('1003', 'E1', ?, ?)",
               {"2026/12/21 09:00:00", end});
  const int many = 120;
  for (int i = 0; i < many; ++i) f.candidate(qPrintable(QString::number(2000 + i)), "E1", Value(999), end);
  for (int i = 0; i < 2; ++i) f.peer.queue(kSetting, showScore("1"));
  const auto rows = shell::BuildScoreTable();
  ASSERT_EQ(rows.size(), 3u + many);
  EXPECT_EQ(rows[0].stu_no, "1001");
  EXPECT_EQ(rows[0].exm_point, "85.5");
  EXPECT_EQ(rows[1].stu_no, "1001");
  EXPECT_EQ(rows[1].exm_starttime, "2026/12/21 11:00:00");
  EXPECT_EQ(rows[1].exm_point, "未交卷");
  EXPECT_EQ(rows[2].stu_name, QString("张").repeated(50));
  EXPECT_EQ(rows[2].exm_point, "72.5");
  for (int i = 0; i < many; ++i) {
    EXPECT_EQ(rows[3 + i].stu_no, QString::number(2000 + i));
    EXPECT_EQ(rows[3 + i].stu_name, "名" + QString::number(2000 + i));
    EXPECT_EQ(rows[3 + i].exm_point, "未公布");
  }
  EXPECT_EQ(f.peer.requests().size(), 2);
}

TEST(ScoreGrid, ExamWithoutPointTypeShowsUnscaledScores) {
  ScoreFixture f;
  // Rebuilds exam without exm_pointType and exm_pointLen, the form in which the table has no
  // scaling columns at all. The new table is made under another name and renamed once the old one
  // is dropped.
  f.db.execute("create table exam2 (exm_no varchar(20), test_id varchar(20))");
  f.db.execute("drop table exam");
  f.db.execute("alter table exam2 rename to exam");
  f.db.execute("insert into exam (exm_no, test_id) values ('E1', '3001')");
  f.candidate("1001", "E1", Value(85.5), Value("2026/12/21 10:00:00"));
  f.peer.queue(kSetting, showScore("1"));
  f.peer.queue(kSetting, showScore("1"));
  // Building the table a second time must give the same row, so the missing columns may not leave
  // anything behind that changes the next build. Each build asks the server once, hence the two
  // replies above.
  for (int twice = 0; twice < 2; ++twice) {
    const auto rows = shell::BuildScoreTable();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].exm_point, "85.5");
  }
}

// The folder holds no database, so the grid stays empty and the failure is not left as the current
// error.
TEST(ScoreGrid, UnreadableDatabaseGivesNoRows) {
  testsupport::TempApp app;
  EXPECT_TRUE(shell::BuildScoreTable().empty());
  EXPECT_FALSE(platform::err().isSet());
}

namespace {

// The tables a reset empties. student0 and stu_exm are left out on purpose of the check: their
// rows have to survive.
const char* const kResetTables[] = {"versionq", "exam", "result", "rule", "question", "template"};

// Puts one row into each of the six reset tables and into the two that are kept, so a count of 0
// or 1 afterwards tells whether a table was emptied. As above, app must be declared before db.
struct ResetFixture {
  fixtures::App app{fixtures::Layout::Platform};
  testsupport::ScriptedUi ui;
  Connection db = app.open(app.questionDb());
  ResetFixture() {
    db.execute("insert into versionq (test_id, qst_no) values ('1', 'Q1')");
    db.execute("insert into exam (exm_no) values ('E1')");
    db.execute("insert into result (stu_no, qst_no) values ('1001', 'Q1')");
    db.execute("insert into rule (test_id, qst_type) values ('1', 1)");
    db.execute("insert into question (qst_no) values ('Q1')");
    db.execute("insert into template (exm_no) values ('E1')");
    db.execute("insert into student0 (stu_no) values ('1001')");
    db.execute("insert into stu_exm (stu_no) values ('1001')");
  }
  int rows(const char* table) { return static_cast<int>(db.scalar(QString("select count(*) from ") + table).toInt()); }
};

// The project and unit keys are the ones a reset blanks; server and item_id have to keep their
// values.
const char kIni[] =
    "[initInfo]\r\nserver=http://127.0.0.1:1\r\nproid=P1\r\nproname=N\r\nitem_id=redu\r\nunitno=U\r\nunitname=UN\r\n";

}  // namespace

TEST(ClientReset, EmptiesTheExamTablesAndBlanksTheProject) {
  ResetFixture f;
  f.app.write("client.ini", kIni);
  shell::ResetClient();
  for (const char* t : kResetTables) EXPECT_EQ(f.rows(t), 0) << t;
  EXPECT_EQ(f.rows("student0"), 1);
  EXPECT_EQ(f.rows("stu_exm"), 1);
  EXPECT_EQ(
      testsupport::readFile(f.app.path("client.ini")),
      "[initInfo]\r\nserver=http://127.0.0.1:1\r\nproid=\r\nproname=\r\nitem_id=redu\r\nunitno=\r\nunitname=\r\n");
  ASSERT_EQ(f.ui.boxes().size(), 1);
  EXPECT_EQ(f.ui.boxes()[0].text, "客户端重置完成");
  EXPECT_EQ(f.ui.boxes()[0].title, "重置客户端");
  EXPECT_EQ(f.ui.boxes()[0].icon, platform::MsgIcon::Information);
}

TEST(ClientReset, MissingTableFailsButEveryStepRuns) {
  ResetFixture f;
  f.app.write("client.ini", kIni);
  // Emptying this table now fails. The other five and client.ini must still be dealt with, and the
  // user gets a single failure message at the end instead of one for each step.
  f.db.execute("drop table rule");
  shell::ResetClient();
  for (const char* t : kResetTables) {
    if (QString(t) != "rule") {
      EXPECT_EQ(f.rows(t), 0) << t;
    }
  }
  EXPECT_TRUE(testsupport::readFile(f.app.path("client.ini")).contains("proid=\r\n"));
  ASSERT_EQ(f.ui.boxes().size(), 1);
  EXPECT_EQ(f.ui.boxes()[0].text, "客户端重置失败，请检查是否存在未关闭文件");
  EXPECT_EQ(f.ui.boxes()[0].icon, platform::MsgIcon::Critical);
}

TEST(ClientReset, MissingClientIniIsNoFailureAndStaysMissing) {
  ResetFixture f;
  // With no file there are no keys to blank. That counts as success, and the reset must not create
  // the file.
  QFile::remove(f.app.path("client.ini"));
  shell::ResetClient();
  EXPECT_EQ(f.rows("exam"), 0);
  EXPECT_FALSE(QFileInfo::exists(f.app.path("client.ini")));
  EXPECT_EQ(f.ui.texts(), QStringList{"客户端重置完成"});
}

TEST(ClientReset, MissingDatabaseStillBlanksTheKeys) {
  testsupport::TempApp app;
  // The layout folder exists but holds no database, so the table part fails; the keys are blanked
  // all the same and the message reports the failure.
  app.mkdir("redu");
  testsupport::ScriptedUi ui;
  app.write("client.ini", kIni);
  shell::ResetClient();
  EXPECT_TRUE(testsupport::readFile(app.path("client.ini")).contains("unitname=\r\n"));
  EXPECT_EQ(ui.texts(), QStringList{"客户端重置失败，请检查是否存在未关闭文件"});
}
