#include "tests/updater/updater_support.h"

#include "archiver/rar5_format.h"
#include "common/program_build.h"
#include "common/settings.h"
#include "updater/launch.h"

namespace updtest {
namespace {

std::string bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

}  // namespace

BuiltRar buildRar(const QList<RarEntry>& entries, const QString& comment) {
  std::string out(rar5::kSignature, rar5::kSignatureSize);
  out += rar5::mainHeader();
  BuiltRar built;
  // The comment is a service block named CMT, placed before the entries. Its data is stored
  // unpacked, so the same size is written as packed and unpacked size; the 3 is the length of the
  // name.
  if (!comment.isEmpty()) {
    const std::string data = bytes(comment.toUtf8());
    std::string body;
    rar5::putVint(body, rar5::ServiceBlock);
    rar5::putVint(body, rar5::HasData);
    rar5::putVint(body, data.size());
    rar5::putVint(body, rar5::HasCrc);
    rar5::putVint(body, data.size());
    rar5::putVint(body, 0);
    rar5::put32(body, rar5::crc32(data.data(), data.size()));
    rar5::putVint(body, 0);
    rar5::putVint(body, rar5::kHostUnix);
    rar5::putVint(body, 3);
    body += "CMT";
    out += rar5::block(body) + data;
  }
  for (const RarEntry& e : entries) {
    rar5::FileEntry f;
    f.name = bytes(e.name.toUtf8());
    f.directory = e.directory;
    // Both sizes are equal because entries are stored without compression.
    f.size = f.dataSize = static_cast<std::uint64_t>(e.content.size());
    f.mode = e.directory ? 040755 : e.mode;
    // A fixed time keeps the archive's bytes the same from run to run.
    f.mtime = 1766300000;
    f.crc = rar5::crc32(e.content.constData(), static_cast<size_t>(e.content.size()));
    if (!e.linkTarget.isEmpty()) {
      std::string record;
      rar5::putVint(record, 0x05);  // redirection
      rar5::putVint(record, 1);     // Unix symbolic link
      rar5::putVint(record, 0);
      rar5::putVint(record, static_cast<std::uint64_t>(e.linkTarget.size()));
      record += bytes(e.linkTarget);
      // The record is preceded by its own length: for "../../outside" it has 4 + 13 = 17 bytes,
      // and extra becomes 18.
      rar5::putVint(f.extra, record.size());
      f.extra += record;
    }
    built.headerAt.append(static_cast<qsizetype>(out.size()));
    out += rar5::fileHeader(f);
    built.dataAt.append(static_cast<qsizetype>(out.size()));
    out += bytes(e.content);
  }
  out += rar5::endHeader();
  built.bytes = QByteArray(out.data(), static_cast<qsizetype>(out.size()));
  return built;
}

StartLog::StartLog(bool checked) {
  updater::setStartRecorder([this](const QString& program,
                                   const QStringList& args) { lines_.append((QStringList{program} + args).join(' ')); },
                            checked);
}

StartLog::~StartLog() { updater::setStartRecorder({}); }

UpdaterApp::UpdaterApp(const fixtures::AppOptions& options) : fixtures::App(options) {
  common::setProgramBuild(common::ProgramBuild::Updater);
  system_ = root() + "/system32";
  common::Settings::setValue(QStringLiteral("SystemFolder"), system_);
  common::Settings::setValue(QStringLiteral("ComponentRegistry"), root() + "/registry");
}

// Only the section line is added, so the caller's lines bring their own line ends.
void UpdaterApp::clientIni(const QByteArray& lines) const { write("client.ini", "[initInfo]\r\n" + lines); }

}  // namespace updtest
