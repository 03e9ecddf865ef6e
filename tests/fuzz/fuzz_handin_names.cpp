// The name rules of hand-in files and their scratch copies on any path text: the parts they
// take are pieces of the file name, so no folder of the path leaks into them.
#include "fuzz_check.h"
#include "platform/paths.h"
#include "tool/handin/handin_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString name = handin::HandInFileName(path);
  FUZZ_CHECK(!name.contains('/') && !name.contains('\\'));
  FUZZ_CHECK(path.endsWith(name));

  const auto before = handin::CandidateNoOf(name);
  const QString candidate = before.value_or(name);
  FUZZ_CHECK(name.startsWith(candidate) && !candidate.contains('-'));
  FUZZ_CHECK(name.contains('-') == before.has_value());

  if (const auto exam = handin::ExamNoOf(name)) {
    FUZZ_CHECK(!exam->isEmpty() && name.contains('-') && !exam->contains('-'));
  }
  // A plain candidate number gives a scratch name of one path part.
  if (platform::isPlainName(candidate)) {
    const QString scratch = handin::ScratchCopyName(candidate);
    FUZZ_CHECK(platform::fileNameOf(scratch) == scratch && scratch != "." && scratch != "..");
  }
  return 0;
}
