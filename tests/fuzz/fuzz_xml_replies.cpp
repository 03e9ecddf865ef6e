// The readers of the web server's XML replies (hand-in server lookup, workstation list, result
// reports) on any reply text: no crash, and each answer is one the callers handle.
#include "fuzz_check.h"
#include "tool/handin/handin_upload.h"
#include "tool/handin/report_common.h"
#include "tool/workstation/workstation_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const handin::LookupReply lookup = handin::ReadLookupReply(reply);
  FUZZ_CHECK(lookup.error.isEmpty() || lookup.server.serverUrl.isEmpty());

  bool enabled = true;
  const QStringList items = workstation::OfferedWorkstations(reply, &enabled);
  FUZZ_CHECK(!items.isEmpty());
  FUZZ_CHECK(!enabled || (items.size() >= 2 && items[0] == QString::fromUtf16(workstation::kPrompt)));

  const handin::ServerReply report = handin::ReadServerReply(reply);
  FUZZ_CHECK(report.isXml || report.errorText.isEmpty());
  return 0;
}
