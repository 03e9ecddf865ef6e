#include "tool/workstation/problem_report.h"

#include "common/blanks.h"
#include "common/connection_text.h"
#include "common/file_system.h"
#include "common/ini_file.h"
#include "common/server_pages.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/protect/machine_protect.h"
#include "platform/ui.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/shell_and_wait.h"
#include "tool/shell/value_text.h"
#include "tool/transfer/http_upload.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <optional>

namespace workstation {

namespace {

using platform::MsgButtons;
using platform::MsgIcon;

const QString kTitle = QStringLiteral("温馨提示");
const QString kRetryAsAdmin = QStringLiteral("请使用管理员权限运行程序后重试。");
// In bytes. An archive of 999 is rejected and one of 1000 goes on, so a nearly empty file is not
// sent as a report.
constexpr qint64 kSmallestArchive = 1000;

void say(const QString& text, MsgIcon icon, MsgButtons buttons = MsgButtons::OkOnly) {
  // Every box ends the report: none stands over a wait panel that still says it uploads.
  platform::ui().closeWait();
  platform::ui().msg(text, kTitle, icon, buttons);
}

// Gives the dialog back (pointer, enabled, wait dialog gone) on every way out.
class Running {
public:
  explicit Running(const std::function<void(bool)>& busy) : busy_(busy) {
    if (busy_) busy_(true);
    platform::ui().showWait(QStringLiteral("正在上传文件，请稍后..."));
  }
  ~Running() {
    if (busy_) busy_(false);
    platform::ui().closeWait();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

private:
  // Only a reference, so the function must outlive this object. SendProblemReport's parameter
  // does, as the guard is a local of that call.
  const std::function<void(bool)>& busy_;
};

struct Identity {
  QString room, ws;
};

// testroomno and wsNo of the first computerInfo row; both become the archive's name.
std::optional<Identity> workstationIdentity() {
  std::optional<Identity> id;
  platform::step([&] {
    platform::db::Connection db = platform::db::Connection::open(Module1::GetProjectDbConnStr(""));
    const platform::db::Recordset rs = db.query(QStringLiteral("select * from computerInfo order by rowid"));
    if (!rs.isEmpty()) id = Identity{rs.value(0, "testroomno").toText(), rs.value(0, "wsNo").toText()};
  });
  // Either value failing the test discards both, since a separator in one would move the archive
  // to another folder. The caller sees the same empty result as for a missing row or a failed
  // read.
  if (id && (!platform::isPlainName(id->room) || !platform::isPlainName(id->ws))) id.reset();
  return id;
}

// Files that hold a secret, as a folder and the start of their names: the settings file with
// every leftover of its writes ("settings.ini.tmp-..."), and the machine key with the leftovers
// of its making, when the system folder lies in the application folder. The component registry
// holds library paths only.
struct Secret {
  QString folder;  // canonical
  QString name;
};

QList<Secret> secretFiles() {
  QList<Secret> out;
  const auto add = [&](const QString& file) {
    const QFileInfo f(file);
    // canonicalFilePath is empty for a folder that does not exist, and such an entry is skipped:
    // an empty folder text would make holdsSecret match wrongly, because every absolute Unix path
    // starts with "/".
    const QString folder = QFileInfo(f.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty()) out.append({folder, f.fileName()});
  };
  add(common::Settings::filePath());
  QString system;
  // If the system folder cannot be found, the text stays empty and the list holds the settings
  // file alone.
  platform::step([&] { system = common::Settings::systemFolder(); });
  if (!system.isEmpty()) add(platform::joinPath(system, QLatin1String(platform::protect::kKeyFileName)));
  return out;
}

// The start of the name is enough, so "settings.ini" also covers "Settings.ini" and
// "settings.ini.tmp-1". The folder must match exactly, letter case included.
bool isSecret(const QList<Secret>& secrets, const QString& folder, const QString& name) {
  for (const Secret& s : secrets)
    if (s.folder == folder && name.startsWith(s.name, Qt::CaseInsensitive)) return true;
  return false;
}

// The added '/' keeps the comparison to whole folder names: a secret in "/app/database" does not
// make "/app/data" a holder, while one in "/app/data/keys" does.
bool holdsSecret(const QList<Secret>& secrets, const QString& folder) {
  for (const Secret& s : secrets)
    if (s.folder == folder || s.folder.startsWith(folder + '/')) return true;
  return false;
}

bool isSelfOrInside(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder + '/');
}

// A link to a folder (tmp moved to another disk, say) is copied as the folder it leads to: the
// archiver stores no links. One that leads back into the folders being walked, or to where the
// copy goes, stays a link.
bool followLink(const QFileInfo& e, const QStringList& walked, const QString& to) {
  if (!e.isSymLink() || !e.isDir()) return false;
  const QString target = e.canonicalFilePath();
  if (target.isEmpty() || isSelfOrInside(QFileInfo(to).canonicalFilePath(), target)) return false;
  for (const QString& w : walked)
    if (isSelfOrInside(w, target)) return false;
  return true;
}

// Copies the content of `from` into `to`, all but the secret files: folders that hold one, and
// links to folders, are walked into, everything else is copied whole.
bool copyWithoutSecrets(const QList<Secret>& secrets, const QString& from, const QString& to, QStringList walked = {}) {
  CFileSystem fs;
  const QString folder = QFileInfo(from).canonicalFilePath();
  walked.append(folder);
  const QFileInfoList entries =
      QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entries) {
    if (isSecret(secrets, folder, e.fileName())) continue;
    if (followLink(e, walked, to) ||
        (e.isDir() && !e.isSymLink() && holdsSecret(secrets, folder + '/' + e.fileName()))) {
      const QString inside = platform::joinPath(to, e.fileName());
      if (!QFileInfo(inside).isDir() && !QDir().mkdir(inside)) return false;
      if (!copyWithoutSecrets(secrets, e.filePath(), inside, walked)) return false;
      continue;
    }
    if (fs.CopyFolderOrFile(e.filePath(), to) != 0) return false;
  }
  return true;
}

}  // namespace

ReportEnd SendProblemReport(const QString& description, const std::function<void(bool)>& busy) {
  platform::err().clear();
  const QString stamp = platform::now().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
  const QString app = platform::AppPaths::current().appFolder();
  const QString parent = app.left(app.lastIndexOf('/'));
  const QString answerSource = Module1::GetCzktRoot("0");
  const QString root = parent + QStringLiteral("/vevezudirU_bak");
  const QString dated = root + '/' + stamp;
  const QString installCopy = dated + QStringLiteral("/vevezudirU");
  const QString answerCopy = dated + QStringLiteral("/CZKT");
  const QString descriptionFile = dated + QStringLiteral("/问题描述.txt");

  if (common::trimBlanks(description).isEmpty()) {
    say(QStringLiteral("请输入问题描述"), MsgIcon::Critical);
    return ReportEnd::KeepOpen;
  }
  Running running(busy);
  CFileSystem fs;
  for (const QString& folder : {root, dated, installCopy, answerCopy}) {
    if (QFileInfo(folder).isDir()) continue;
    if (fs.ClearOrCreateFolder(folder) != 0) {
      say(QStringLiteral("路径【") + folder + QStringLiteral("】创建失败，") + kRetryAsAdmin, MsgIcon::Critical);
      return ReportEnd::KeepOpen;
    }
  }
  if (!platform::step([&] { Module1::AppendTextLine(description, descriptionFile); })) {
    say(QStringLiteral("【") + descriptionFile + QStringLiteral("】文件写入失败，") + kRetryAsAdmin, MsgIcon::Critical);
    return ReportEnd::KeepOpen;
  }
  if (QFileInfo(answerSource).isDir() &&
      fs.CopyFolderOrFile(common::followedFolder(answerSource) + QStringLiteral("/*"), answerCopy) != 0) {
    say(QStringLiteral("【") + answerSource + QStringLiteral("】文件复制失败，") + kRetryAsAdmin, MsgIcon::Critical,
        MsgButtons::YesNo);
    return ReportEnd::KeepOpen;
  }
  if (!copyWithoutSecrets(secretFiles(), app, installCopy)) {
    say(QStringLiteral("【") + app + QStringLiteral("】文件复制失败，") + kRetryAsAdmin, MsgIcon::Critical);
    return ReportEnd::KeepOpen;
  }
  const std::optional<Identity> id = workstationIdentity();
  if (!id) {
    say(QStringLiteral("读取本机考场号和机号失败，无法生成备份文件。"), MsgIcon::Critical);
    return ReportEnd::Close;
  }
  const QString archive = root + QStringLiteral("/bak_") + id->room + '_' + id->ws + QStringLiteral(".dat");
  const QString rar =
      platform::resolveNoCase(app, QStringLiteral("rar.exe")).value_or(app + QStringLiteral("/rar.exe"));
  platform::process::ExitStatus status{-1, 0};
  const bool started = platform::step([&] {
    status = Module1::ShellAndWait(rar, {QStringLiteral("a"), QStringLiteral("-r"), QStringLiteral("-ep1"), archive,
                                         dated + QStringLiteral("/*")});
  });
  // The archive of an earlier report stays in place: only a clean exit makes it this report's.
  const bool added = started && status.code == 0 && status.signal == 0;
  const QFileInfo packed(archive);
  if (!added || !packed.isFile() || packed.size() < kSmallestArchive) {
    say(QStringLiteral("备份文件生成失败，") + kRetryAsAdmin, MsgIcon::Critical);
    return ReportEnd::Close;
  }
  QString hash;
  try {
    hash = modHttpUpload::GetFileHash(archive, modHttpUpload::kCalgMd5);
  } catch (const platform::RunError& e) {
    say(e.description(), MsgIcon::Critical);
    return ReportEnd::Close;
  }
  const QString server = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
  const QString url = server + QLatin1String(common::pages::kProblemData) + QStringLiteral("?size=") +
                      QString::number(packed.size()) + QStringLiteral("&hash=") + hash + QStringLiteral("&room=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(id->room));
  const QString reply = modHttpUpload::PostFileMultipart(url, archive, QStringLiteral("application/zip"));
  if (reply == QLatin1String("yes")) say(QStringLiteral("备份文件上传成功"), MsgIcon::Information);
  else if (reply.isEmpty()) say(QStringLiteral("备份文件上传失败，请重试"), MsgIcon::Critical);
  else say(reply, MsgIcon::Critical);
  return ReportEnd::Close;
}

}  // namespace workstation
