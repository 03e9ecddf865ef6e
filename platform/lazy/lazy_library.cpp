#include "platform/lazy/lazy_library.h"

#include <cstring>
#include <dlfcn.h>

namespace platform {

LazyLibrary::LazyLibrary(QString what, QByteArray file, std::initializer_list<Symbol> symbols)
    : what_(std::move(what)), file_(std::move(file)), symbols_(symbols) {}

QString LazyLibrary::load() {
  std::lock_guard lock(mutex_);
  if (tried_) return error_;
  tried_ = true;
  void* h = dlopen(file_.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    error_ = QStringLiteral("%1 %2 cannot be loaded: %3")
                 .arg(what_, QString::fromLocal8Bit(file_), QString::fromLocal8Bit(dlerror()));
    return error_;
  }
  for (const Symbol& s : symbols_) {
    void* f = dlsym(h, s.name);
    if (!f) {
      error_ = QStringLiteral("%1 %2 lacks %3").arg(what_, QString::fromLocal8Bit(file_), QString::fromLatin1(s.name));
      dlclose(h);
      return error_;
    }
    std::memcpy(s.slot, &f, sizeof f);
  }
  return {};
}

void LazyLibrary::setFile(const QByteArray& file) {
  std::lock_guard lock(mutex_);
  if (file == file_) return;
  file_ = file;
  tried_ = false;
  error_.clear();
}

}  // namespace platform
