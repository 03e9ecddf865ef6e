#pragma once
// A shared library loaded on its first use instead of with the program: only some tasks need it,
// and every library loaded at start costs every start. The caller keeps one function pointer per
// symbol, named like the library's function, so that its calls read as direct ones.
//
//   #define EW_FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   EW_FOO_FUNCTIONS(EW_LAZY_POINTER)
//   LazyLibrary& foo() {
//     static LazyLibrary l("the foo library", "libfoo.so.1", {EW_FOO_FUNCTIONS(EW_LAZY_SYMBOL)});
//     return l;
//   }
//   if (QString why = foo().load(); !why.isEmpty()) -> fail with why
#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace platform {

class LazyLibrary {
public:
  struct Symbol {
    void* slot;  // the address of a function pointer
    const char* name;
  };

  LazyLibrary(QString what, QByteArray file, std::initializer_list<Symbol> symbols);

  // Loads the library and fills every slot, once; empty when it is usable, else the reason,
  // naming the library. Safe to call from any thread.
  QString load();

  // Another file to load from the next load() on (a test names a missing one).
  void setFile(const QByteArray& file);

private:
  std::mutex mutex_;
  const QString what_;
  QByteArray file_;
  const std::vector<Symbol> symbols_;
  bool tried_ = false;
  QString error_;  // empty once loaded
};

}  // namespace platform

// In a namespace of the caller: a pointer that hides the library's function of that name.
#define EW_LAZY_POINTER(name) decltype(&::name) name = nullptr;
#define EW_LAZY_SYMBOL(name) platform::LazyLibrary::Symbol{&name, #name},
