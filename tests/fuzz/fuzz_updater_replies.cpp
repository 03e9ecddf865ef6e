// The updater's readers of the web server's replies (the probes and the version check) on any
// reply text: no crash, and a reply that is no XML answers nothing.
#include "fuzz_check.h"
#include "updater/mod_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const bool answer = modOpen::IsAnswer(reply);
  const modOpen::VersionReply version = modOpen::ReadVersionReply(reply);
  FUZZ_CHECK(answer || (version.versionNo.isEmpty() && version.updateTime.isEmpty() && version.softCmt.isEmpty()));
  return 0;
}
