#include "platform/smb/smb_share.h"

#include "platform/fault_point.h"
#include "platform/lazy/lazy_library.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <libsmbclient.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::smb {
namespace {

int gPort = 0;

// The share client library is loaded when the first session starts: only the hand-in to a
// share needs it, and loading it with the program costs every start. Each name below stands, in
// this file, for the library's function of that name.
// A list of names, kept in columns.
// clang-format off
#define EW_SMBC_FUNCTIONS(X)                                                                              \
  X(smbc_new_context) X(smbc_free_context) X(smbc_init_context) X(smbc_setOptionUserData)                 \
  X(smbc_getOptionUserData) X(smbc_setFunctionAuthDataWithContext) X(smbc_setOptionNoAutoAnonymousLogin) \
  X(smbc_setOptionUseKerberos) X(smbc_setOptionFallbackAfterKerberos) X(smbc_setPort)                    \
  X(smbc_getFunctionStat) X(smbc_getFunctionMkdir) X(smbc_getFunctionCreat) X(smbc_getFunctionWrite)     \
  X(smbc_getFunctionClose) X(smbc_getFunctionUnlink) X(smbc_getFunctionRename)
// clang-format on
EW_SMBC_FUNCTIONS(EW_LAZY_POINTER)

LazyLibrary& library() {
  static LazyLibrary l(QStringLiteral("the share client library"), "libsmbclient.so.0",
                       {EW_SMBC_FUNCTIONS(EW_LAZY_SYMBOL)});
  return l;
}

// Fills a fixed buffer of the library, cutting the value to len - 1 bytes: with len 4, "clerk"
// becomes "cle" and a terminator.
void copyOut(const QByteArray& v, char* out, int len) {
  if (len <= 0) return;
  std::strncpy(out, v.constData(), static_cast<size_t>(len - 1));
  out[len - 1] = '\0';
}

// Percent-encodes one path part for the URL (blanks, '#', '?', '%', non-ASCII).
QString encodePart(const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part)); }

}  // namespace

// Lives on the heap because the library keeps its address as user data; it has to outlive the
// context.
struct Session::Ctx {
  SMBCCTX* ctx = nullptr;
  QByteArray user, password, workgroup;
};

QString toSmbUrl(const QString& uncPath) {
  QString p = uncPath.trimmed();
  p.replace('\\', '/');
  if (p.startsWith(QStringLiteral("smb://"), Qt::CaseInsensitive)) p = p.mid(6);
  else if (p.startsWith(QStringLiteral("//"))) p = p.mid(2);
  else return {};
  QStringList parts = p.split('/', Qt::SkipEmptyParts);
  if (parts.size() < 2) return {};
  for (const QString& part : parts)
    if (part == "." || part == "..") return {};
  QString out = QStringLiteral("smb://") + parts[0];
  for (qsizetype i = 1; i < parts.size(); ++i) out += '/' + encodePart(parts[i]);
  return out;
}

Session::Session(QString shareUrl, QString user, QString password) : root_(toSmbUrl(shareUrl)) {
  if (root_.isEmpty()) {
    lastError_ = QStringLiteral("invalid share address");
    return;
  }
  if (const QString missing = library().load(); !missing.isEmpty()) {
    lastError_ = missing;
    return;
  }
  auto* c = new Ctx;
  // "DOMAIN\user" and "user@domain" keep their domain.
  QString u = user, wg;
  if (qsizetype i = u.indexOf('\\'); i >= 0) {
    wg = u.left(i);
    u = u.mid(i + 1);
  }
  c->user = u.toUtf8();
  c->password = password.toUtf8();
  c->workgroup = wg.isEmpty() ? QByteArray("WORKGROUP") : wg.toUtf8();
  c->ctx = smbc_new_context();
  if (!c->ctx) {
    delete c;
    lastError_ = QStringLiteral("cannot create a share session");
    return;
  }
  smbc_setOptionUserData(c->ctx, c);
  smbc_setFunctionAuthDataWithContext(c->ctx, [](SMBCCTX* ctx, const char*, const char*, char* wg, int wglen, char* un,
                                                 int unlen, char* pw, int pwlen) {
    auto* self = static_cast<Ctx*>(smbc_getOptionUserData(ctx));
    copyOut(self->workgroup, wg, wglen);
    copyOut(self->user, un, unlen);
    copyOut(self->password, pw, pwlen);
  });
  smbc_setOptionNoAutoAnonymousLogin(c->ctx, 1);
  smbc_setOptionUseKerberos(c->ctx, 0);
  smbc_setOptionFallbackAfterKerberos(c->ctx, 1);
  if (gPort > 0) smbc_setPort(c->ctx, static_cast<uint16_t>(gPort));
  if (!smbc_init_context(c->ctx)) {
    smbc_free_context(c->ctx, 1);
    delete c;
    lastError_ = QStringLiteral("cannot start a share session");
    return;
  }
  ctx_ = c;
}

Session::~Session() {
  if (!ctx_) return;
  // Clears the cached password from memory before the context goes.
  ctx_->password.fill('\0');
  smbc_free_context(ctx_->ctx, 1);
  delete ctx_;
}

void Session::setPort(int port) { gPort = port; }

void Session::setLibrary(const QByteArray& file) { library().setFile(file); }

// Empty parts are dropped, so an empty folder followed by "/a.txt" still gives root_ + "/a.txt".
QString Session::url(const QString& relative) const {
  QString out = root_;
  QString r = relative;
  r.replace('\\', '/');
  for (const QString& part : r.split('/', Qt::SkipEmptyParts)) out += '/' + encodePart(part);
  return out;
}

void Session::fail(const QString& what, int error) {
  lastError_ = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

bool Session::isFolder(const QString& relative) {
  if (!valid()) return false;
  struct stat st;
  if (smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url(relative).toUtf8().constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool Session::exists(const QString& relative) {
  if (!valid()) return false;
  struct stat st;
  return smbc_getFunctionStat(ctx_->ctx)(ctx_->ctx, url(relative).toUtf8().constData(), &st) == 0;
}

bool Session::makeFolder(const QString& relative) {
  if (!valid()) return false;
  passFaultPoint(FaultStep::Request);
  if (smbc_getFunctionMkdir(ctx_->ctx)(ctx_->ctx, url(relative).toUtf8().constData(), 0755) == 0) return true;
  int e = errno;
  if (isFolder(relative)) return true;
  fail(QStringLiteral("mkdir"), e);
  return false;
}

bool Session::copyFileInto(const QString& localFile, const QString& relativeFolder, const QString& name) {
  if (!valid()) return false;
  QFile in(localFile);
  if (!in.open(QIODevice::ReadOnly)) {
    lastError_ = QStringLiteral("cannot read the local file");
    return false;
  }
  const QString folder = relativeFolder + '/';
  const QByteArray target = url(folder + name).toUtf8();
  const QByteArray partial = url(folder + name + QStringLiteral(".part")).toUtf8();
  SMBCCTX* c = ctx_->ctx;
  passFaultPoint(FaultStep::Request);
  SMBCFILE* f = smbc_getFunctionCreat(c)(c, partial.constData(), 0644);
  if (!f) {
    fail(QStringLiteral("create"), errno);
    return false;
  }
  bool ok = true;
  QByteArray buf(1 << 16, '\0');
  while (ok) {
    qint64 n = in.read(buf.data(), buf.size());
    if (n < 0) {
      lastError_ = QStringLiteral("cannot read the local file");
      ok = false;
      break;
    }
    if (n == 0) break;
    qint64 off = 0;
    while (off < n) {
      passFaultPoint(FaultStep::Request);
      ssize_t w = smbc_getFunctionWrite(c)(c, f, buf.constData() + off, static_cast<size_t>(n - off));
      if (w <= 0) {
        fail(QStringLiteral("write"), errno);
        ok = false;
        break;
      }
      off += w;
    }
  }
  if (smbc_getFunctionClose(c)(c, f) != 0 && ok) {
    fail(QStringLiteral("close"), errno);
    ok = false;
  }
  // The previous file goes aside rather than away, so a failure below still leaves it in place.
  const QByteArray aside = url(folder + name + QStringLiteral(".old")).toUtf8();
  auto rename = [c](const QByteArray& from, const QByteArray& to) {
    passFaultPoint(FaultStep::Request);
    return smbc_getFunctionRename(c)(c, from.constData(), c, to.constData()) == 0;
  };
  bool setAside = false;
  if (ok && exists(folder + name)) {
    if (rename(target, aside)) {
      setAside = true;
    } else {
      fail(QStringLiteral("rename"), errno);
      ok = false;
    }
  }
  if (ok && !rename(partial, target)) {
    fail(QStringLiteral("rename"), errno);
    ok = false;
    if (setAside && !rename(aside, target))
      lastError_ += QStringLiteral("; the previous file is kept as ") + name + ".old";
  } else if (ok && setAside) {
    smbc_getFunctionUnlink(c)(c, aside.constData());  // a leftover is harmless
  }
  if (!ok) smbc_getFunctionUnlink(c)(c, partial.constData());
  return ok;
}

}  // namespace platform::smb
