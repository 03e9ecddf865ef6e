// The stand-in judge component. It judges an operation question by presence only: the answer
// the question's type names under the answer root (found as the tool's answer-file check finds
// it) must exist and hold a non-empty file (of an accepted type, for the document types). Then
// the question gets its full points (qst_pnt) and the text "评分完成", otherwise 0 points and a
// text holding "无法打开". It writes rst_pnt and rst_asw of the result row itself.
#include "judge/judge_store.h"
#include "platform/component/component_abi.h"
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "tool/judgecommon/answer_files.h"
#include "tool/judgecommon/judge_handshake.h"
#include "tool/judgecommon/judge_markers.h"
#include "tool/judgecommon/judge_prog_id.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <dlfcn.h>
#include <new>
#include <string>

#define EW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string& registryFolder() {
  static std::string folder;
  return folder;
}

struct Judge {
  int32_t challenge = 0;
  std::string error;
  std::string resultText;
  double resultPoint = 0;
  std::string server, user, password;  // kept for the SQL question; never written anywhere
};

Judge* self(void* p) { return static_cast<Judge*>(p); }

int fail(void* p, const QString& text) {
  self(p)->error = text.toStdString();
  return platform::errnum::Generic;
}

// A non-empty file at or below path, of one of the extensions when any are given.
bool holdsAnswer(const QString& path, const QStringList& extensions) {
  const QFileInfo info(path);
  auto accepted = [&](const QFileInfo& f) {
    if (f.size() <= 0) return false;
    return extensions.isEmpty() || extensions.contains(f.suffix().toLower());
  };
  if (!info.isDir()) return info.isFile() && accepted(info);
  const QDir dir(path);
  const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
  for (const QFileInfo& e : entries)
    if (e.isDir() ? holdsAnswer(e.filePath(), extensions) : accepted(e)) return true;
  return false;
}

struct Verdict {
  bool full = false;
  QString text;
};

Verdict judgeAnswer(const QString& answerRoot, int qstType, const QString& key) {
  const auto location = judging::AnswerLocationFor(qstType, key);
  if (!location) return {false, QStringLiteral("评分完成")};  // nothing of this type to look at
  const auto entry = judging::FindAnswerEntry(answerRoot, location->name);
  const QStringList extensions =
      location->extensions.isEmpty() ? QStringList() : location->extensions.split(QLatin1Char('|'));
  if (!entry || !holdsAnswer(*entry, extensions))
    return {false, QString::fromUtf8(judging::markers::kCannotOpen) + QStringLiteral("答题文件：") + location->name};
  return {true, QStringLiteral("评分完成")};
}

// Ready at once: a challenge of at least the threshold, small enough for the formula.
void* create() {
  Judge* j = new (std::nothrow) Judge;
  if (j) j->challenge = QRandomGenerator::global()->bounded(judgehandshake::kJudgeReadyThreshold, 1000000000);
  return j;
}
void destroy(void* p) { delete self(p); }
const char* lastError(void* p) { return self(p)->error.c_str(); }

int getProperty(void* p, int32_t* value) {
  *value = self(p)->challenge;
  return 0;
}

int setProperty(void* p, int32_t value) {
  const auto expected = judgehandshake::answerFor(self(p)->challenge);
  if (expected.failure != judgehandshake::Failure::None || expected.value != value)
    return fail(p, QStringLiteral("握手校验失败"));
  return 0;
}

int setSqlServerInfo(void* p, const char* server, const char* user, const char* password) {
  self(p)->server = server ? server : "";
  self(p)->user = user ? user : "";
  self(p)->password = password ? password : "";
  return 0;
}

int judgeQst(void* p, const char* connection, const char* answerRoot, const char* stuNo, const char* qstNo, int, int,
             const char* exmNo) {
  Judge* j = self(p);
  j->resultText.clear();
  j->resultPoint = 0;
  try {
    judge::Store store(QString::fromUtf8(connection));
    const auto question = store.question(QString::fromUtf8(qstNo));
    const Verdict v = judgeAnswer(QString::fromUtf8(answerRoot), question.type, question.key);
    const double points = v.full ? question.points : 0;
    store.writeResult(QString::fromUtf8(stuNo), QString::fromUtf8(exmNo), QString::fromUtf8(qstNo), points, v.text);
    j->resultText = v.text.toStdString();
    j->resultPoint = points;
    return 0;
  } catch (const platform::RunError& e) {
    return fail(p, QString::fromUtf8(judging::markers::kJudgingFailed) + QStringLiteral("：") + e.description());
  } catch (const std::exception& e) {
    return fail(p, QString::fromUtf8(judging::markers::kJudgingFailed) + QStringLiteral("：") +
                       QString::fromLocal8Bit(e.what()));
  }
}

int getResultStr(void* p, const char** text) {
  *text = self(p)->resultText.c_str();
  return 0;
}

int getResultPoint(void* p, double* points) {
  *points = self(p)->resultPoint;
  return 0;
}

const ew_component_class kJudgeClass = {
    EW_COMPONENT_ABI, create,           destroy,  lastError,    getProperty,
    setProperty,      setSqlServerInfo, judgeQst, getResultStr, getResultPoint,
};

}  // namespace

EW_EXPORT int ew_component_abi(void) { return EW_COMPONENT_ABI; }

EW_EXPORT void ew_component_attach(const ew_component_host* host) {
  if (host && host->abi == EW_COMPONENT_ABI && host->registry_folder) registryFolder() = host->registry_folder;
}

// Loaded into the program it was built with, the component's connections open on the program's
// parked handles and know its writes, as the program knows the component's.
EW_EXPORT void ew_component_share(const char* layout, void* state) {
  platform::db::adoptProcessState(layout, static_cast<platform::db::ProcessState*>(state));
}

EW_EXPORT const ew_component_class* ew_component_class_for(const char* progId) {
  if (progId && QString::fromUtf8(progId).compare(QLatin1String(judging::kJudgeProgId), Qt::CaseInsensitive) == 0)
    return &kJudgeClass;
  return nullptr;
}

EW_EXPORT int DllRegisterServer(void) {
  if (registryFolder().empty()) return 1;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ew_component_abi), &info) || !info.dli_fname) return 2;
  try {
    platform::component::writeEntry(QString::fromStdString(registryFolder()),
                                    QString::fromLatin1(judging::kJudgeProgId), QFile::decodeName(info.dli_fname));
    return 0;
  } catch (...) {
    return 3;
  }
}
