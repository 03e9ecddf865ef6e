#pragma once
// A private session with a Windows share, in place of mapping a network drive: the credentials
// live only in this object, nothing is mounted, and the session ends with the object.
#include <QByteArray>
#include <QString>
#include <memory>

namespace platform::smb {

// "\\host\share\sub" (or "//host/share/sub", "smb://host/share/sub") becomes
// "smb://host/share/sub"; "" when the text names no host and share.
QString toSmbUrl(const QString& uncPath);

class Session {
public:
  // Opens nothing yet; every operation connects as needed with these credentials.
  Session(QString shareUrl, QString user, QString password);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool valid() const { return ctx_ != nullptr && !root_.isEmpty(); }
  // Paths below are relative to the share's folder ('/' or '\' between parts).
  bool isFolder(const QString& relative);
  bool exists(const QString& relative);
  // Creates one folder level; true when it exists afterwards.
  bool makeFolder(const QString& relative);
  // Copies a local file into a folder of the share under `name`, replacing a file of that name.
  // The data goes to a temporary name first, so the share never holds a partial file by `name`;
  // a file it replaces is set aside until the new one is in place and put back when that fails.
  bool copyFileInto(const QString& localFile, const QString& relativeFolder, const QString& name);
  // The last failure as text (never holds the password).
  const QString& lastError() const { return lastError_; }

  // The TCP port to use (0: the protocol's default); tests run their server elsewhere.
  static void setPort(int port);
  // The share client library's file, loaded by the first session (tests name a missing one).
  static void setLibrary(const QByteArray& file);

private:
  QString url(const QString& relative) const;
  void fail(const QString& what, int error);

  struct Ctx;
  Ctx* ctx_ = nullptr;
  QString root_;
  QString lastError_;
};

}  // namespace platform::smb
