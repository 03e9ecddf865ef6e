/*
 * Runs external programs and turns folders and archives into name-to-content maps, so that a test
 * can compare an extracted tree, an archive's entries and a literal as one type. In each map a
 * folder's name ends with "/" and its content is empty; describe turns a map into sorted text
 * lines. libraryRead takes the extraction library through open, header, process and close, while
 * the collect callback supplies the password and gathers the bytes in a ReadState that the two
 * share.
 */
#include "archiver_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

// after Qt: its macros would clash with Qt names
#include <dll.hpp>

namespace archtest {

QString rarExe() { return QStringLiteral(EW_STAGE_DIR "/rar.exe"); }
QString fixture(const QString& name) { return QStringLiteral(EW_RAR_FIXTURES "/") + name; }

Result run(const QString& program, const QStringList& args, const QString& workdir, bool keepStdinOpen,
           const QStringList& environment) {
  QProcess p;
  if (!environment.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first "=" splits, so "RAR=-pa=b" sets RAR to "-pa=b".
    for (const QString& e : environment) env.insert(e.section('=', 0, 0), e.section('=', 1));
    p.setProcessEnvironment(env);
  }
  p.setProgram(program);
  p.setArguments(args);
  p.setWorkingDirectory(workdir);
  // The null device gives a child that prompts an end of file at once instead of leaving it
  // waiting on an open pipe.
  if (!keepStdinOpen) p.setStandardInputFile(QProcess::nullDevice());
  p.start();
  Result r;
  if (!p.waitForStarted()) return r;
  p.waitForFinished(120000);
  // A crash gives -1, the same code as a program that did not start.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

Tree readTree(const QString& root) {
  Tree tree;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  const QDir base(root);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString rel = base.relativeFilePath(path);
    // isDir() follows links, so a link to a folder needs the second test to be listed without the
    // "/" of a real folder.
    if (info.isDir() && !info.isSymLink()) {
      tree[rel + "/"] = QByteArray();
    } else {
      QFile f(path);
      tree[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
  }
  return tree;
}

void writeTree(const QString& root, const Tree& tree) {
  for (const auto& [rel, content] : tree) {
    const QString path = root + "/" + rel;
    if (rel.endsWith('/')) {
      QDir().mkpath(path);
      continue;
    }
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fatal assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
  }
}

Tree regularFiles(const QString& root) {
  Tree files;
  for (const auto& [name, content] : readTree(root))
    if (!name.endsWith('/')) files[name] = content;
  return files;
}

QString passwordSwitch(const QByteArray& password) {
  return password.isEmpty() ? QStringLiteral("-p-") : "-p" + QString::fromUtf8(password);
}

namespace {

struct ReadState {
  QByteArray password;
  QByteArray data;
};

int CALLBACK collect(UINT msg, LPARAM user, LPARAM p1, LPARAM p2) {
  auto* s = reinterpret_cast<ReadState*>(user);
  if (msg == UCM_PROCESSDATA) {
    s->data.append(reinterpret_cast<const char*>(p1), static_cast<int>(p2));
    return 1;
  }
  // The buffer must also hold the terminating zero: a password of 8 bytes needs p2 of at least 9.
  if (msg == UCM_NEEDPASSWORD && !s->password.isEmpty() && p2 > s->password.size()) {
    memcpy(reinterpret_cast<char*>(p1), s->password.constData(), s->password.size() + 1);
    return 1;
  }
  // The length compared is in UTF-8 bytes, which is never less than the number of wide characters,
  // so the copy with its terminator fits.
  if (msg == UCM_NEEDPASSWORDW && !s->password.isEmpty() && p2 > s->password.size()) {
    const std::wstring w = QString::fromUtf8(s->password).toStdWString();
    wmemcpy(reinterpret_cast<wchar_t*>(p1), w.c_str(), w.size() + 1);
    return 1;
  }
  return -1;
}

}  // namespace

Tree libraryRead(const QString& archive, const QByteArray& password, int* error) {
  Tree tree;
  *error = 0;
  ReadState state{password, {}};
  QByteArray name = QFile::encodeName(archive);
  RAROpenArchiveDataEx open{};
  open.ArcName = name.data();
  open.OpenMode = RAR_OM_EXTRACT;
  open.Callback = collect;
  open.UserData = reinterpret_cast<LPARAM>(&state);
  HANDLE h = RAROpenArchiveEx(&open);
  if (!h || open.OpenResult) {
    *error = open.OpenResult ? static_cast<int>(open.OpenResult) : ERAR_EOPEN;
    if (h) RARCloseArchive(h);
    return tree;
  }
  for (;;) {
    RARHeaderDataEx header{};
    const int r = RARReadHeaderEx(h, &header);
    if (r == ERAR_END_ARCHIVE) break;
    if (r) {
      if (!*error) *error = r;
      break;
    }
    const QString entry = QString::fromWCharArray(header.FileNameW);
    // Without this an entry would start with the bytes of the one before it.
    state.data.clear();
    const int t = RARProcessFile(h, RAR_TEST, nullptr, nullptr);
    if (t) {
      if (!*error) *error = t;
      // Other errors go on to the next entry, so the tree holds what could be read while error
      // keeps the first failure.
      if (t == ERAR_MISSING_PASSWORD) break;
      continue;
    }
    if (header.Flags & RHDF_DIRECTORY) tree[entry + "/"] = QByteArray();
    else tree[entry] = state.data;
  }
  RARCloseArchive(h);
  return tree;
}

QByteArray md5Hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(); }

std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [name, content] : tree) {
    out += name.toStdString();
    if (!name.endsWith('/')) out += " " + std::to_string(content.size()) + " " + md5Hex(content).toStdString();
    out += "\n";
  }
  return out;
}

}  // namespace archtest
