#include "platform/component/registry.h"

#include "platform/component/component_abi.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <dlfcn.h>

namespace platform::component {
namespace {

constexpr int32_t kCannotCreate = 429;
const QString kSource = QStringLiteral("platform::component");

struct Library {
  void* handle = nullptr;
  ew_component_class_for_fn classFor = nullptr;
  ew_component_attach_fn attach = nullptr;
  ew_component_share_fn share = nullptr;
};

void attachHost(const Library& lib, const QString& registryFolder) {
  if (!lib.attach) return;
  const QByteArray folder = QFile::encodeName(registryFolder);
  ew_component_host host{EW_COMPONENT_ABI, folder.constData()};
  lib.attach(&host);  // the library copies what it keeps
  if (lib.share) lib.share(db::processStateLayout(), db::processState());
}

// Libraries stay loaded for the life of the process, like the system keeps a server loaded.
QHash<QString, Library>& loaded() {
  static QHash<QString, Library> libs;
  return libs;
}

[[noreturn]] void cannotCreate(const QString& progId, const QString& why) {
  raise(kCannotCreate, QStringLiteral("无法创建部件 %1：%2").arg(progId, why), kSource);
}

QString dlText() {
  const char* e = dlerror();
  return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown error");
}

// Loads a library and hands it the host's data; nullopt and a reason when that fails.
std::optional<Library> load(const QString& path, const QString& registryFolder, QString& why) {
  auto it = loaded().constFind(path);
  if (it != loaded().constEnd()) return *it;
  dlerror();
  void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    why = dlText();
    return std::nullopt;
  }
  auto abi = reinterpret_cast<ew_component_abi_fn>(dlsym(h, "ew_component_abi"));
  auto attach = reinterpret_cast<ew_component_attach_fn>(dlsym(h, "ew_component_attach"));
  auto classFor = reinterpret_cast<ew_component_class_for_fn>(dlsym(h, "ew_component_class_for"));
  if (!abi || !classFor || abi() != EW_COMPONENT_ABI) {
    why = QStringLiteral("%1 is no component library of this program").arg(path);
    dlclose(h);
    return std::nullopt;
  }
  auto share = reinterpret_cast<ew_component_share_fn>(dlsym(h, "ew_component_share"));
  Library lib{h, classFor, attach, share};
  attachHost(lib, registryFolder);
  loaded().insert(path, lib);
  return lib;
}

class LibraryObject final : public Object {
public:
  LibraryObject(const ew_component_class* cls, void* self, QString progId)
      : cls_(cls), self_(self), progId_(std::move(progId)) {}
  ~LibraryObject() override { cls_->destroy(self_); }

  int32_t getProperty() override {
    int32_t v = 0;
    check(cls_->get_property(self_, &v));
    return v;
  }
  void setProperty(int32_t value) override { check(cls_->set_property(self_, value)); }
  void SetSqlServer_ServerInfo(const QString& server, const QString& user, const QString& password) override {
    // The UTF-8 temporaries live until the end of this full expression, so the pointers outlast
    // the C call but not the statement; the component must copy what it keeps.
    check(cls_->set_sql_server_info(self_, server.toUtf8().constData(), user.toUtf8().constData(),
                                    password.toUtf8().constData()));
  }
  void JudgeQst(const QString& connection, const QString& answerRoot, const QString& stuNo, const QString& qstNo,
                bool flag1, bool flag2, const QString& exmNo) override {
    check(cls_->judge_qst(self_, connection.toUtf8().constData(), answerRoot.toUtf8().constData(),
                          stuNo.toUtf8().constData(), qstNo.toUtf8().constData(), flag1 ? 1 : 0, flag2 ? 1 : 0,
                          exmNo.toUtf8().constData()));
  }
  QString GetResultStr() override {
    const char* text = nullptr;
    check(cls_->get_result_str(self_, &text));
    return text ? QString::fromUtf8(text) : QString();
  }
  double GetResultPoint() override {
    double v = 0;
    check(cls_->get_result_point(self_, &v));
    return v;
  }

private:
  void check(int rc) {
    if (rc == 0) return;
    // Fetched at once and copied into a QString, since the text is valid only until the next call
    // on the instance. The return code becomes the error number: a judge method that returns 440
    // surfaces as RunError 440 with the component's name as source.
    const char* e = cls_->last_error(self_);
    raise(rc, e && *e ? QString::fromUtf8(e) : QStringLiteral("部件调用失败"), progId_);
  }

  // Points into the library and is not owned; it stays valid because cached libraries are not
  // unloaded. self_ is owned and goes back to the same table's destroy.
  const ew_component_class* cls_;
  void* self_;
  QString progId_;
};

QString entryPath(const QString& registryFolder, const QString& progId) {
  // The name is used directly as a file name in the folder, so it is checked before joining.
  if (!isPlainName(progId)) raise(errnum::Generic, QStringLiteral("部件名称无效：%1").arg(progId), kSource);
  return joinPath(registryFolder, progId);
}

}  // namespace

void writeEntry(const QString& registryFolder, const QString& progId, const QString& libraryPath) {
  const QString file = entryPath(registryFolder, progId);
  if (!QDir().mkpath(registryFolder))
    raise(errnum::PathNotFound, QStringLiteral("无法创建注册表文件夹 %1").arg(registryFolder), kSource);
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(QFile::encodeName(QFileInfo(libraryPath).absoluteFilePath()) + '\n') < 0 || !out.commit())
    raise(errnum::PermissionDenied, QStringLiteral("无法写入注册项 %1").arg(file), kSource);
}

std::optional<QString> readEntry(const QString& registryFolder, const QString& progId) {
  QFile in(entryPath(registryFolder, progId));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  // Trimming removes the newline writeEntry appends. An entry with nothing else in it counts as
  // not registered.
  const QString path = QFile::decodeName(in.readAll().trimmed());
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void registerServer(const QString& libraryPath, const QString& registryFolder) {
  const QString path = QFileInfo(libraryPath).absoluteFilePath();
  QString why;
  auto lib = load(path, registryFolder, why);
  if (!lib) raise(errnum::FileNotFound, QStringLiteral("无法加载部件库 %1：%2").arg(path, why), kSource);
  attachHost(*lib, registryFolder);  // the folder of this registration, even if loaded before
  auto reg = reinterpret_cast<ew_register_server_fn>(dlsym(lib->handle, "DllRegisterServer"));
  if (!reg) raise(errnum::Generic, QStringLiteral("部件库 %1 没有注册入口").arg(path), kSource);
  const int rc = reg();
  if (rc != 0) raise(errnum::Generic, QStringLiteral("部件库 %1 注册失败（%2）").arg(path).arg(rc), kSource);
}

std::unique_ptr<Object> create(const QString& registryFolder, const QString& progId) {
  // Checked here although entryPath checks too: a bad name then gives 429 like the other creation
  // failures, not entryPath's 440.
  if (!isPlainName(progId)) cannotCreate(progId, QStringLiteral("名称无效"));
  auto path = readEntry(registryFolder, progId);
  if (!path) cannotCreate(progId, QStringLiteral("未注册"));
  QString why;
  auto lib = load(*path, registryFolder, why);
  if (!lib) cannotCreate(progId, why);
  const ew_component_class* cls = lib->classFor(progId.toUtf8().constData());
  // The table carries its own ABI number, tested before any of its function pointers is called.
  if (!cls || cls->abi != EW_COMPONENT_ABI) cannotCreate(progId, QStringLiteral("部件库不提供此名称"));
  void* self = cls->create();
  if (!self) cannotCreate(progId, QStringLiteral("部件拒绝创建"));
  return std::make_unique<LibraryObject>(cls, self, progId);
}

}  // namespace platform::component
