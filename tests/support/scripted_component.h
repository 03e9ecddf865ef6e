#pragma once
// A judge component for tests: each instance follows a script (creation fails, the challenges
// it hands out, which calls throw, what JudgeQst writes and the results it reports), and every
// call of every instance is logged in order.
#include "platform/component/registry.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

struct JudgeCall {
  QString connection, answerRoot, stuNo, qstNo, exmNo;
  bool flag1 = false, flag2 = false;
};

struct ComponentScript {
  bool createFails = false;
  std::vector<int32_t> challenges{0};  // getProperty hands these out in order; the last repeats
  bool getPropertyThrows = false;
  bool setPropertyThrows = false;
  bool judgeThrows = false;
  QString judgeError = QStringLiteral("部件评分失败");
  // What JudgeQst writes into the result row (through the writer); nothing when unset.
  std::optional<double> writePoints;
  QString writeText;
  // What GetResultStr / GetResultPoint report; unset: what JudgeQst wrote.
  std::optional<QString> resultStr;
  std::optional<double> resultPoint;
};

class ScriptedComponents {
public:
  // Scripts for the instances in creation order; once they are used up, `fallback` serves.
  void add(const ComponentScript& script) { scripts_.push_back(script); }
  ComponentScript fallback;

  // Writes the result row for a JudgeQst whose script writes (the test's database access).
  std::function<void(const JudgeCall&, double points, const QString& text)> writer;
  // Called by every JudgeQst before the script's values apply; may change the script of the
  // instance (for values that depend on the question).
  std::function<void(const JudgeCall&, ComponentScript&)> onJudge;

  // The creator to install as the program's way of creating components.
  std::function<std::unique_ptr<platform::component::Object>(const QString&)> creator();

  // "create N voderav.judge", "create N failed", "N getProperty 123", "N setProperty 456",
  // "N SetSqlServer_ServerInfo srv|sa|pw", "N JudgeQst conn|root|stu|qst|True|True|exm",
  // "N GetResultStr", "N GetResultPoint", "N release".
  const QStringList& calls() const { return calls_; }
  int created() const { return created_; }
  void log(const QString& entry) { calls_.append(entry); }

private:
  std::deque<ComponentScript> scripts_;
  QStringList calls_;
  int created_ = 0;
};

}  // namespace testsupport
