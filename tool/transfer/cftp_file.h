/*
 * Carries what could be read from one listing line, storing each value unchecked, so a field that
 * is never set keeps its default instead of signalling an error.
 */
#pragma once
// One entry of a remote listing.
#include <QDateTime>
#include <QString>
#include <cstdint>

class CFtpFile {
public:
  // The date of a field that did not convert.
  static QDateTime zeroDate() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

  void setIsDirectory(bool v) { isDirectory_ = v; }
  bool IsDirectory() const { return isDirectory_; }
  void setFileSize(int32_t v) { fileSize_ = v; }
  int32_t FileSize() const { return fileSize_; }
  void setLastWriteTime(const QDateTime& v) { lastWriteTime_ = v; }
  QDateTime LastWriteTime() const { return lastWriteTime_; }
  void setFileName(const QString& v) { fileName_ = v; }
  QString FileName() const { return fileName_; }
  // For a symbolic link the listing parser stores the link's target here, not the folder that
  // holds the entry.
  void setfilePath(const QString& v) { filePath_ = v; }
  QString filePath() const { return filePath_; }
  void setPermissions(const QString& v) { permissions_ = v; }
  QString Permissions() const { return permissions_; }
  void setOwner(const QString& v) { owner_ = v; }
  QString Owner() const { return owner_; }
  void setGroup(const QString& v) { group_ = v; }
  QString Group() const { return group_; }

private:
  bool isDirectory_ = false;
  // Stays 0 when the size field did not convert, which includes sizes above 2147483647.
  int32_t fileSize_ = 0;
  QDateTime lastWriteTime_ = zeroDate();
  QString fileName_, filePath_, permissions_, owner_, group_;
};
