// Whole archives through the extraction helper, the way the archiver and the updater extract
// them: raw bytes, or RAR 5 archives with valid checksums built from the input (so that the
// fuzzer reaches the names, folders and links). Whatever the archive holds, nothing is written
// outside the destination, no link or special file is made, no link already there is followed
// or replaced, the archive being read is not written over, and no file gets set-uid, set-gid or
// sticky bits.
#include "archiver/rar5_format.h"
#include "fuzz_check.h"
#include "platform/folder_depth.h"
#include "platform/rar/rar_extract.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kKeep[] = "keep";

struct Sandbox {
  std::string root, dest, outside, archive;
};

void writeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
  FUZZ_CHECK(close(fd) == 0);
}

std::string readFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<none>";
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// root/outside holds one file; root/dest holds links out of it (relative and absolute) and the
// archive itself.
const Sandbox& sandbox() {
  static const Sandbox s = [] {
    // An archive may unpack to far more than it holds: each file written stays small.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{1 << 20, 1 << 20};
    FUZZ_CHECK(setrlimit(RLIMIT_FSIZE, &fileSize) == 0);
    Sandbox s;
    const char* tmp = std::getenv("TMPDIR");
    s.root = std::string(tmp && *tmp ? tmp : "/tmp") + "/rar-extract-XXXXXX";
    FUZZ_CHECK(mkdtemp(s.root.data()) != nullptr);
    s.dest = s.root + "/dest";
    s.outside = s.root + "/outside";
    s.archive = s.dest + "/self.rar";
    FUZZ_CHECK(mkdir(s.dest.c_str(), 0700) == 0 && mkdir(s.outside.c_str(), 0700) == 0);
    writeFile(s.outside + "/" + kKeep, kKeep);
    FUZZ_CHECK(symlink("../outside", (s.dest + "/link").c_str()) == 0);
    FUZZ_CHECK(symlink(s.outside.c_str(), (s.dest + "/abs").c_str()) == 0);
    return s;
  }();
  return s;
}

bool premade(const std::string& path) {
  const Sandbox& s = sandbox();
  return path == s.dest + "/link" || path == s.dest + "/abs" || path == s.archive;
}

int removeMade(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0 && !premade(path)) remove(path);
  return 0;
}

int checkMade(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  if (premade(path) || path == sandbox().dest) return 0;
  // Nothing deeper than the folder walks can clear.
  FUZZ_CHECK(ftw->level <= platform::kMaxFolderDepth);
  FUZZ_CHECK(type == FTW_F || type == FTW_D || type == FTW_DP);
  FUZZ_CHECK(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode));
  FUZZ_CHECK((st->st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
  return 0;
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  FUZZ_CHECK(d != nullptr);
  while (const dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string linkTarget(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// A file system redirection record (a link entry) of the given kind to target.
std::string redirection(uint64_t kind, const std::string& target) {
  std::string record;
  rar5::putVint(record, 5);
  rar5::putVint(record, kind);
  rar5::putVint(record, 0);
  rar5::putVint(record, target.size());
  record += target;
  std::string extra;
  rar5::putVint(extra, record.size());
  return extra + record;
}

// A RAR 5 archive of stored entries whose names, kinds, modes and contents come from the input.
std::string buildArchive(FuzzedDataProvider& in) {
  std::string archive(rar5::kSignature, rar5::kSignatureSize);
  archive += rar5::mainHeader();
  for (int i = 0; i < 32 && in.remaining_bytes() > 0; ++i) {
    rar5::FileEntry e;
    e.name = in.ConsumeRandomLengthString(48);
    const int kind = in.ConsumeIntegralInRange(0, 5);  // file, folder, link kinds 1 to 4
    e.directory = kind == 1;
    e.mode = in.ConsumeIntegral<uint16_t>();
    e.mtime = in.ConsumeIntegral<uint32_t>();
    const std::string content = e.directory ? std::string() : in.ConsumeRandomLengthString(64);
    if (kind >= 2) e.extra = redirection(static_cast<uint64_t>(kind - 1), in.ConsumeRandomLengthString(32));
    e.size = e.dataSize = content.size();
    e.crc = rar5::crc32(content.data(), content.size());
    archive += rar5::fileHeader(e) + content;
  }
  return archive + rar5::endHeader();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& s = sandbox();
  FuzzedDataProvider in(data, size);
  const std::string archive = in.ConsumeBool() ? buildArchive(in) : in.ConsumeRemainingBytesAsString();
  writeFile(s.archive, archive);

  {
    platform::rar::Archive a(s.archive, std::nullopt);
    if (a.openResult() == platform::rar::kSuccess) {
      platform::rar::Destination dest(s.dest, s.archive);
      FUZZ_CHECK(dest.opened());
      platform::rar::Entry e;
      for (int n = 0; n < 512 && a.next(e) == platform::rar::kSuccess; ++n) {
        const platform::rar::Outcome o = platform::rar::extractEntry(a, e, dest);
        if (o.refused != platform::rar::Refusal::None) FUZZ_CHECK(!o.problem.empty());
        const auto parts = platform::rar::safeParts(e.name);
        if (e.link || !parts) FUZZ_CHECK(o.refused == platform::rar::Refusal::Unsafe);
        if (o.refused != platform::rar::Refusal::None || o.code != platform::rar::kSuccess) continue;
        // What was accepted and written lies where its name says, as what it is.
        std::string path = s.dest;
        for (const std::string& p : *parts) path += "/" + p;
        struct stat st {};
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
        FUZZ_CHECK(e.directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
      }
    }
  }

  // Outside the destination: as it was.
  FUZZ_CHECK(readFile(s.outside + "/" + kKeep) == kKeep);
  FUZZ_CHECK(names(s.outside) == std::vector<std::string>{kKeep});
  FUZZ_CHECK(names(s.root) == (std::vector<std::string>{"dest", "outside"}));
  FUZZ_CHECK(linkTarget(s.dest + "/link") == "../outside" && linkTarget(s.dest + "/abs") == s.outside);
  FUZZ_CHECK(readFile(s.archive) == archive);
  // Inside: plain files and folders only.
  FUZZ_CHECK(nftw(s.dest.c_str(), checkMade, 16, FTW_PHYS) == 0);
  nftw(s.dest.c_str(), removeMade, 16, FTW_PHYS | FTW_DEPTH);
  return 0;
}
