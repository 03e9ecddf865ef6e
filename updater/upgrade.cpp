#include "updater/upgrade.h"

#include "common/connection_text.h"
#include "common/file_system.h"
#include "common/ini_file.h"
#include "common/server_pages.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/exit.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "updater/check_file_reg.h"
#include "updater/launch.h"
#include "updater/mod_open.h"
#include "updater/program_modes.h"
#include "updater/project_db.h"
#include "updater/rar_dll.h"
#include "updater/run_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace updater {
namespace {

using platform::db::Connection;
using platform::db::Value;

const platform::AppPaths& app() { return platform::AppPaths::current(); }

QString clientIniValue(const QString& key) {
  return Module1::ReadIniValue(app().join(QStringLiteral("client.ini")), QStringLiteral("initInfo"), key);
}

// Selects the row of `versions`: "0" without an item code, "1" with one. The check and the
// installation must use the same kind, or the version recorded would not be the one compared.
QString versionKind(const QString& itemId) { return itemId.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"); }

// A length the package can have: a whole number in the signed 32-bit range.
std::optional<int32_t> packageLength(const QByteArray& header) {
  bool ok = false;
  // Surrounding blanks are dropped; an empty or non-numeric value fails the conversion and yields
  // no length.
  const qlonglong n = header.trimmed().toLongLong(&ok);
  if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(n);
}

// A request that got a reply with a status in the 2xx range.
bool succeeded(const platform::http::Response& r) { return r.ok() && r.status >= 200 && r.status <= 299; }

// A folder of the package, found as names inside Windows archives are found: exactly, then
// without regard to case.
std::optional<QString> packageFolder(const QString& tmp, const QString& name) {
  const std::optional<QString> found = platform::resolveNoCase(tmp, name);
  return found && QFileInfo(*found).isDir() ? found : std::nullopt;
}

// tmp, which the tool shares, may be a link an installation made (to another disk, say).
QString scratchFolder() { return common::followedFolder(app().join(QStringLiteral("tmp"))); }

const QString kInstallFailed = QStringLiteral("系统升级失败，请重新升级！");

}  // namespace

void Upgrade::notify() {
  // Calling an empty std::function would throw, and changed may not be set.
  if (changed) changed();
}

void Upgrade::Form_Load() {
  strConnString = Module1::GetProjectDbConnStr(QString());
  Connection c = Connection::open(strConnString);
  // Must come before the query below, so that an address in client.ini is the one read back.
  SyncServerUrlFromIni();
  const platform::db::Recordset rs = c.query(QStringLiteral("select * from system order by rowid"));
  if (rs.isEmpty()) {
    platform::ui().msg(QStringLiteral("服务器地址为空，请输入服务器地址！"), QStringLiteral("服务器连接"),
                       platform::MsgIcon::Exclamation);
    c.close();
    if (showServerSet) showServerSet();
    return;
  }
  gcweb = rs.value(0, QStringLiteral("upserverurl")).toText();
  item_id = clientIniValue(QStringLiteral("item_id"));
  // gcweb becomes the base of every later request, so the item code has to be in place before the
  // probe.
  if (!item_id.isEmpty()) gcweb += '/' + item_id;
  c.close();

  if (!CheckSStatus(gcweb)) {
    platform::ui().msg(QStringLiteral("服务器连接失败，请核对服务器地址是否正确！"), QStringLiteral("系统登录"),
                       platform::MsgIcon::Critical);
    if (showServerSet) showServerSet();
    return;
  }
  // The result is not needed here: checkStatus carries it. When the check gets no usable reply,
  // checkStatus keeps its 0 and the exam client starts without an update.
  CheckClientVersion();
  Command1Caption = checkStatus == 1 ? QStringLiteral("开始升级") : QStringLiteral("进入系统");
  notify();
  // Starts the run without waiting for a press of the button.
  Command1_Click();
}

void Upgrade::SyncServerUrlFromIni() {
  const QString server = clientIniValue(QStringLiteral("server"));
  if (server.isEmpty()) return;
  // No time is passed, so an existing row keeps its indatetime.
  StoreServerUrl(server, std::nullopt);
}

void Upgrade::Command1_Click() {
  const RunGuard guard(running_);
  if (!guard.entered()) return;

  if (checkStatus == 1) {
    if (CFileSystem().ClearOrCreateFolder(scratchFolder() + '/') != 0) {
      platform::ui().msg(QStringLiteral("升级失败，错误：清理文件失败！"));
      platform::endProgram(1);
    }
    DownloadUpdatePackage();
    if (InstallUpdatePackage(app().join(QStringLiteral("tmp/setup.rar")))) {
      Label2 = QStringLiteral("系统升级完成，请选择服务器！");
      checkStatus = 0;
      notify();
      platform::ui().msg(QStringLiteral("系统升级完成！"));
      Command1Caption = QStringLiteral("进入系统");
      notify();
    } else {
      checkStatus = 1;
      Command1Caption = QStringLiteral("开始升级");
      notify();
      return;
    }
  }
  startExamClientAndEnd();
}

bool Upgrade::CheckSStatus(const QString& lcWEB) {
  const modOpen::ProbeResult p = modOpen::Probe(lcWEB, QLatin1String(common::pages::kCheckServerStatus));
  if (!p.sent) return false;
  // The lamps show whether the post went through, while the return value also asks for an XML
  // reply: the green lamp can be lit and the result still be false.
  Label7Visible = !p.posted;
  Label8Visible = p.posted;
  Label9 = p.posted ? QStringLiteral("服务器连接正常") : QStringLiteral("服务器连接失败");
  notify();
  return p.answered;
}

// Unlike CheckSStatus, leaves the lamps and Label9 alone.
bool Upgrade::IfOnLine(const QString& lcWEB) {
  return modOpen::Probe(lcWEB, QLatin1String(common::pages::kSendServerName)).answered;
}

bool Upgrade::CheckClientVersion() {
  platform::ui().pumpEvents();
  if (gcweb.isEmpty()) return false;
  const modOpen::PostResult post =
      modOpen::PostXml(gcweb + QLatin1String(common::pages::kClientVersion), modOpen::HelloMessage());
  platform::ui().pumpEvents();
  if (post.failed || post.text.isEmpty()) return false;

  const modOpen::VersionReply reply = modOpen::ReadVersionReply(post.text);
  const QString& updateTime = reply.updateTime;
  const QString& versionNo = reply.versionNo;
  const QString& softCmt = reply.softCmt;
  bool result = true;
  // Kept for InstallUpdatePackage, which writes these texts to `versions`; the check must
  // therefore run before an installation.
  Text1 = versionNo;
  Text2 = updateTime;
  Text3 = softCmt;

  bool current = false;
  try {
    Connection c = Connection::open(strConnString);
    const platform::db::Recordset rs =
        c.query(QStringLiteral("select * from versions where versionT = ? order by rowid"), {versionKind(item_id)});
    if (!rs.isEmpty()) {
      const Value version = rs.value(0, QStringLiteral("version"));
      const Value time = rs.value(0, QStringLiteral("updatetime"));
      // Tests equality, not order: with 1.3 stored, a server offering 1.2 also makes an update
      // due, and so does the same version with another time. A missing row or a NULL column counts
      // as not current.
      current = !version.isNull() && !time.isNull() && version.toText() == versionNo && time.toText() == updateTime;
    }
  } catch (const platform::RunError&) {
    // When the local version cannot be read, no update is offered.
    current = true;
  }
  if (current) {
    result = false;
    Label2 = QStringLiteral("系统是最新版本，无需升级！");
    ProgressBar1 = 100;
    ProgressBar2 = 100;
  }
  // Also covers a reply that is not XML, whose texts are all empty.
  if (versionNo.isEmpty()) result = false;
  if (result) {
    Label2 = QStringLiteral("最新程序版本：") + versionNo;
    checkStatus = 1;
  }
  notify();
  return result;
}

// For a length of 1 or more the chunk never exceeds it, so the first range, which is not clamped,
// stays inside the package. A length of 5000000 takes 5 requests of up to 1024000 bytes; exactly
// 1024000 falls in the next class and takes 1000 requests of 1024.
int32_t Upgrade::ChunkSize(int32_t length) {
  if (length > 1024000) return 1024000;
  if (length > 1024) return 1024;
  return 1;
}

void Upgrade::DownloadUpdatePackage() {
  const QString url = gcweb + QLatin1String(common::pages::kUpdatePackage);
  const QString file = app().join(QStringLiteral("tmp/setup.rar"));

  auto failureEnd = [&] {
    platform::ui().msg(QStringLiteral("下载失败"), QStringLiteral("温馨提示"), platform::MsgIcon::Critical);
    CFileSystem().DelFolderOrFile(file);
    Label2 = QStringLiteral("升级文件下载失败");
    notify();
  };

  // One connection for the whole download. The package comes from the configured server only:
  // redirects are not followed.
  platform::http::Session session;
  platform::http::Request head;
  head.method = "HEAD";
  head.url = url;
  head.followRedirects = false;
  const platform::http::Response headReply = session.perform(head);
  // An error page's length is not the package's.
  const std::optional<int32_t> length =
      succeeded(headReply) ? packageLength(headReply.header("Content-Length")) : std::nullopt;
  if (!length) return failureEnd();

  const int32_t chunk = ChunkSize(*length);
  int32_t start = 0;
  int32_t end = chunk - 1;
  if (QFileInfo::exists(file)) CFileSystem().DelFolderOrFile(file);
  ProgressBar1Max = 100;
  notify();
  {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failureEnd();
  }

  while (start < *length) {
    // Each range goes straight to the end of the file; the client's limit for a range keeps a
    // server that ignores Range from writing more than the range.
    platform::http::Request get;
    get.url = url;
    get.range = QByteArray::number(start) + '-' + QByteArray::number(end);
    get.followRedirects = false;
    get.downloadTo = file;
    get.appendToFile = true;
    const platform::http::Response reply = session.perform(get);
    if (!succeeded(reply) || reply.bodySize != qint64(end) - start + 1) return failureEnd();
    platform::ui().pumpEvents();
    start = end + 1;
    end = static_cast<int32_t>(std::min<qint64>(qint64(start) + chunk - 1, qint64(*length) - 1));
    ProgressBar1 = static_cast<float>(static_cast<double>(start) / *length * 100);
    notify();
  }
  Label2 = QStringLiteral("升级下载完成，正在升级...");
  notify();
}

bool Upgrade::InstallUpdatePackage(const QString& archivePath) {
  platform::err().clear();
  std::optional<Connection> c;
  platform::step([&] { c.emplace(Connection::open(strConnString)); });
  platform::ui().pumpEvents();

  const QString tmp = scratchFolder();
  bool extracted = false;
  platform::step([&] { extracted = mRarDll::ExtractRar(0, archivePath, tmp, QString()); });
  if (!extracted) {
    Label2 = QStringLiteral("升级包解压失败。");
    notify();
    return false;
  }

  CFileSystem fs;
  const QString appFolder = app().appFolder() + '/';
  const QString copyFailed = QStringLiteral("软件升级失败！错误：文件复制失败！");
  auto copyFailure = [&] {
    platform::ui().msg(copyFailed + platform::err().description());
    Label2 = kInstallFailed;
    notify();
    return false;
  };
  // The copies keep the package's modes: a program they replace keeps its execute bit.
  const bool marked = platform::step([&] { keepProgramsExecutable(tmp, app().appFolder()); });
  int32_t last = marked ? fs.CopyFolderOrFile(platform::joinPath(tmp, QStringLiteral("*.*")), appFolder) : -1;
  if (platform::err().isSet() || last != 0) return copyFailure();
  if (const std::optional<QString> initSystem = platform::resolveNoCase(tmp, QStringLiteral("initSystem"))) {
    // The folder's content goes to the root: the folder itself came along with the copy above.
    const bool keep = platform::step([&] { keepProgramsExecutable(*initSystem, app().appFolder()); });
    last = keep ? fs.CopyFolderOrFile(platform::joinPath(*initSystem, QStringLiteral("*")), appFolder) : -1;
    if (last != 0) return copyFailure();
  }
  platform::step([&] {
    makeExecutable(app().join(QStringLiteral("Zadudido.dll")));
    makeExecutable(app().join(QStringLiteral("Zadudido")));
    if (const std::optional<QString> start = platform::resolveNoCase(app().appFolder(), QStringLiteral("start.exe")))
      makeExecutable(*start);
  });

  const QString systemFolder = Module1::GetSystemFolder();
  if (const std::optional<QString> system32 = packageFolder(tmp, QStringLiteral("system32"))) {
    bool copied = false;
    platform::step([&] {
      // Its subfolders went to the application folder already; only its own files go on here.
      keepProgramsExecutable(*system32, systemFolder);
      const QStringList files = QDir(*system32).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
      for (const QString& name : files)
        if (fs.CopyFolderOrFile(platform::joinPath(*system32, name), systemFolder + '/') != 0) return;
      copied = true;
    });
    if (!copied) return copyFailure();
    const std::optional<QString> judge = platform::resolveNoCase(*system32, QStringLiteral("voderav.dll"));
    if (judge && QFileInfo(*judge).isFile())
      platform::step([&] { startRegistration(platform::joinPath(systemFolder, platform::fileNameOf(*judge))); });
  }

  if (!platform::err().isSet()) {
    platform::step([&] {
      if (!c) platform::raise(platform::db::errnum::ClosedObject, QStringLiteral("数据库未打开"));
      const QString kind = versionKind(item_id);
      if (c->query(QStringLiteral("select * from versions where versionT = ? order by rowid"), {kind}).isEmpty())
        c->execute(
            QStringLiteral("insert into versions (version, updatetime, updatecmt, versionT) values (?, ?, ?, ?)"),
            {Text1, Text2, Text3, kind});
      else
        c->execute(QStringLiteral("update versions set version = ?, updatetime = ?, updatecmt = ?, versionT = ? "
                                  "where rowid = (select min(rowid) from versions where versionT = ?)"),
                   {Text1, Text2, Text3, kind, kind});
    });
  }

  const std::optional<QString> start = platform::resolveNoCase(app().appFolder(), QStringLiteral("start.exe"));
  if (start && QFileInfo(*start).isFile()) {
    c.reset();
    // The updater ends all the same; its exit status tells a launcher whether all went well.
    bool started = true;
    try {
      startProgram(*start, {});
    } catch (const platform::RunError&) {
      started = false;
    }
    platform::endProgram(started && !platform::err().isSet() ? 0 : 1);
  }
  ProgressBar2 = 100;
  if (platform::err().isSet()) Label2 = kInstallFailed;
  notify();
  return !platform::err().isSet();
}

}  // namespace updater
