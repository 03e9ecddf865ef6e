#pragma once
// Helpers of the archiver tests: running programs the way the system's command runner does,
// reading folder trees, and reading archives through the extraction library directly.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace archtest {

struct Result {
  int code = -1;
  QByteArray out, err;
};

QString rarExe();
QString fixture(const QString& name);
// Runs program with args in workdir; stdin is /dev/null unless keepStdinOpen (an idle pipe).
// `environment` ("NAME=value") is added to the inherited one.
Result run(const QString& program, const QStringList& args, const QString& workdir, bool keepStdinOpen = false,
           const QStringList& environment = {});
inline Result rar(const QStringList& args, const QString& workdir) { return run(rarExe(), args, workdir); }

// Relative path -> content for every file under root; folders appear as "path/" -> "".
using Tree = std::map<QString, QByteArray>;
Tree readTree(const QString& root);
void writeTree(const QString& root, const Tree& tree);
// Only the files of readTree(root).
Tree regularFiles(const QString& root);
// The password switch for the genuine tools: "-p-" (never ask) when there is none.
QString passwordSwitch(const QByteArray& password);

// Every entry of an archive as the extraction library tests it: name (folders with a trailing
// "/") -> content. error receives the first library error (0 when none).
Tree libraryRead(const QString& archive, const QByteArray& password, int* error);

QByteArray md5Hex(const QByteArray& data);
// One line per entry (name, size, MD5), for readable comparisons.
std::string describe(const Tree& tree);

}  // namespace archtest
