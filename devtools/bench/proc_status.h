#pragma once
// A value in kB from /proc/self/status ("VmRSS:", "VmHWM:"), -1 when it cannot be read.
#include <QByteArray>
#include <QFile>

#include <cstring>

inline long statusKb(const char* key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').first().toLong();
  return -1;
}
