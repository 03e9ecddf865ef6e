// The one rule for where an archive entry may be written, against a destination that holds links
// out of it, a file in a folder's place and the archive being read: whatever it accepts lies
// inside the destination, goes through no link, and is not the archive.
#include "fuzz_check.h"
#include "platform/rar/rar_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct Tree {
  std::string dest, archive;
  struct stat archiveSt {};
};

const Tree& tree() {
  static const Tree t = [] {
    Tree t;
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/safe-entry-XXXXXX";
    FUZZ_CHECK(mkdtemp(root.data()) != nullptr);
    t.dest = root + "/dest";
    FUZZ_CHECK(mkdir(t.dest.c_str(), 0700) == 0);
    FUZZ_CHECK(mkdir((root + "/outside").c_str(), 0700) == 0);
    FUZZ_CHECK(mkdir((t.dest + "/dir").c_str(), 0700) == 0);
    FUZZ_CHECK(mkdir((t.dest + "/dir/sub").c_str(), 0700) == 0);
    for (const char* f : {"/file", "/dir/file", "/setup.rar"}) {
      const int fd = open((t.dest + f).c_str(), O_WRONLY | O_CREAT, 0600);
      FUZZ_CHECK(fd >= 0 && close(fd) == 0);
    }
    FUZZ_CHECK(symlink("../outside", (t.dest + "/link").c_str()) == 0);
    FUZZ_CHECK(symlink("..", (t.dest + "/dir/up").c_str()) == 0);
    FUZZ_CHECK(symlink("/etc/passwd", (t.dest + "/dir/abs").c_str()) == 0);
    FUZZ_CHECK(link((t.dest + "/setup.rar").c_str(), (t.dest + "/dir/again.rar").c_str()) == 0);
    t.archive = t.dest + "/setup.rar";
    FUZZ_CHECK(stat(t.archive.c_str(), &t.archiveSt) == 0);
    return t;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Tree& t = tree();
  static const platform::rar::Destination dest(t.dest, t.archive);
  const bool directory = (data[0] & 1) != 0;
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  const platform::rar::Outcome o = platform::rar::check(dest, name, directory);
  if (o.refused != platform::rar::Refusal::None) {
    FUZZ_CHECK(!o.problem.empty());
    return 0;
  }
  FUZZ_CHECK(o.code == platform::rar::kSuccess);
  const auto parts = platform::rar::safeParts(name);
  FUZZ_CHECK(parts && !parts->empty());
  // Walk the accepted path by name: every existing step a real folder, the target no link and
  // not the archive.
  std::string path = t.dest;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string& p = (*parts)[i];
    FUZZ_CHECK(!p.empty() && p != "." && p != ".." && p.find('/') == std::string::npos &&
               p.find('\\') == std::string::npos && p.find('\0') == std::string::npos);
    path += "/" + p;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) break;  // the rest would be created inside
    FUZZ_CHECK(!S_ISLNK(st.st_mode));
    const bool last = i + 1 == parts->size();
    if (!last || directory) FUZZ_CHECK(S_ISDIR(st.st_mode));
    if (last) FUZZ_CHECK(!(st.st_dev == t.archiveSt.st_dev && st.st_ino == t.archiveSt.st_ino));
  }
  return 0;
}
