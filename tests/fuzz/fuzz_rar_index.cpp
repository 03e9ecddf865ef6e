// The reader of an existing archive that an update copies from, on blocks with valid CRCs and
// any content (so that the fuzzer gets past the header checks): no crash, and every block it
// keeps lies inside the file.
#include "archiver/rar5_format.h"
#include "archiver/rar5_reader.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string archive(rar5::kSignature, rar5::kSignatureSize);
  while (in.remaining_bytes() > 0) {
    const std::string body = in.ConsumeRandomLengthString(96);
    if (!body.empty()) archive += rar5::block(body);
    archive += in.ConsumeRandomLengthString(32);  // data of the block, or damage
  }
  static const int fd = memfd_create("archive", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (pwrite(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size())) return 0;

  rar5::ArchiveIndex index;
  std::string message;
  int code = 0;
  if (!rar5::readIndex(fd, index, message, code)) {
    FUZZ_CHECK(!message.empty() && code != 0);
    return 0;
  }
  auto inside = [&](const rar5::Span& s) {
    return s.offset <= archive.size() && s.length <= archive.size() - s.offset;
  };
  for (const auto& s : index.leading) FUZZ_CHECK(inside(s));
  for (const auto& e : index.entries)
    for (const auto& s : e.spans) FUZZ_CHECK(inside(s));
  return 0;
}
