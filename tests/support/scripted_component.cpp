/*
 * Provides component objects that answer from a script instead of doing real work. The function
 * from creator() gives each new object a script and a number, and the object logs its calls under
 * that number in the shared ScriptedComponents, so a test sees the order of calls across objects.
 * That owner has to outlive the function and the objects, which refer to it even while being
 * destroyed.
 */
#include "tests/support/scripted_component.h"

#include "platform/current_error.h"

namespace testsupport {
namespace {

class ScriptedObject final : public platform::component::Object {
public:
  ScriptedObject(ScriptedComponents& owner, ComponentScript script, int id)
      : owner_(owner), script_(std::move(script)), id_(id) {}
  ~ScriptedObject() override { log("release"); }

  int32_t getProperty() override {
    if (script_.getPropertyThrows) fail("getProperty");
    // The last challenge repeats once the list is used up: 5 and 9 give 5, 9, 9. An empty list
    // gives 0.
    const int32_t v =
        script_.challenges.empty() ? 0 : script_.challenges[std::min(next_, script_.challenges.size() - 1)];
    ++next_;
    log(QStringLiteral("getProperty %1").arg(v));
    return v;
  }
  void setProperty(int32_t value) override {
    // Logged before the throw, so a failing call leaves two entries, the value and then "throws".
    log(QStringLiteral("setProperty %1").arg(value));
    if (script_.setPropertyThrows) fail("setProperty");
  }
  void SetSqlServer_ServerInfo(const QString& server, const QString& user, const QString& password) override {
    log(QStringLiteral("SetSqlServer_ServerInfo %1|%2|%3").arg(server, user, password));
  }
  void JudgeQst(const QString& connection, const QString& answerRoot, const QString& stuNo, const QString& qstNo,
                bool flag1, bool flag2, const QString& exmNo) override {
    auto t = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
    log(QStringLiteral("JudgeQst %1|%2|%3|%4|%5|%6|%7")
            .arg(connection, answerRoot, stuNo, qstNo, t(flag1), t(flag2), exmNo));
    const JudgeCall call{connection, answerRoot, stuNo, qstNo, exmNo, flag1, flag2};
    // The hook runs before the script's outcome, so it sees the call even when judging then
    // throws.
    if (owner_.onJudge) owner_.onJudge(call, script_);
    if (script_.judgeThrows) platform::raise(1001, script_.judgeError, QStringLiteral("voderav.judge"));
    // Without points to write, the results of an earlier call stay in place.
    if (script_.writePoints) {
      if (owner_.writer) owner_.writer(call, *script_.writePoints, script_.writeText);
      lastText_ = script_.writeText;
      lastPoints_ = *script_.writePoints;
    }
  }
  QString GetResultStr() override {
    log("GetResultStr");
    // A scripted result wins over the text last written, so a test can make the two differ.
    return script_.resultStr.value_or(lastText_);
  }
  double GetResultPoint() override {
    log("GetResultPoint");
    return script_.resultPoint.value_or(lastPoints_);
  }

private:
  void log(const QString& what) { owner_.log(QStringLiteral("%1 %2").arg(id_).arg(what)); }
  [[noreturn]] void fail(const char* what) {
    log(QStringLiteral("%1 throws").arg(QLatin1String(what)));
    platform::raise(1000, QStringLiteral("部件调用失败"), QStringLiteral("voderav.judge"));
  }

  ScriptedComponents& owner_;
  ComponentScript script_;
  int id_;
  size_t next_ = 0;
  QString lastText_;
  double lastPoints_ = 0;
};

}  // namespace

std::function<std::unique_ptr<platform::component::Object>(const QString&)> ScriptedComponents::creator() {
  return [this](const QString& progId) -> std::unique_ptr<platform::component::Object> {
    ComponentScript script = fallback;
    // Queued scripts are used up in order, one per creation; after that every object gets the
    // fallback.
    if (!scripts_.empty()) {
      script = scripts_.front();
      scripts_.pop_front();
    }
    // A failed creation takes a number too: if the first fails, the next object is 2.
    const int id = ++created_;
    if (script.createFails) {
      log(QStringLiteral("create %1 failed").arg(id));
      platform::raise(429, QStringLiteral("无法创建部件 %1").arg(progId), QStringLiteral("platform::component"));
    }
    log(QStringLiteral("create %1 %2").arg(id).arg(progId));
    return std::make_unique<ScriptedObject>(*this, std::move(script), id);
  };
}

}  // namespace testsupport
