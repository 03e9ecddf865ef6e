// The extraction's check of archive entry names: whatever it lets through stays inside the
// destination folder.
#include "fuzz_check.h"
#include "platform/rar/rar_extract.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const auto parts = platform::rar::safeParts(name);
  if (!parts) return 0;
  FUZZ_CHECK(!parts->empty());
  for (const std::string& p : *parts) {
    FUZZ_CHECK(!p.empty() && p != "." && p != "..");
    FUZZ_CHECK(p.find('/') == std::string::npos && p.find('\\') == std::string::npos);
  }
  FUZZ_CHECK(name.find(':') != 1);
  return 0;
}
