#include "platform/rar/rar_extract.h"

#include "platform/folder_depth.h"
#include "platform/unique_fd.h"

#include <dll.hpp>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

namespace platform::rar {

namespace {

constexpr unsigned kHostUnix = 3;  // as the library reports it, for RAR 4 and RAR 5 alike
constexpr unsigned kCommentSize = 16384;
constexpr std::uint32_t kWindowsReadOnly = 0x1;

// Stops at a NUL or after max characters, so an unterminated buffer is fine. U+00E9 falls in the
// two-byte case and becomes c3 a9.
std::string utf8(const wchar_t* text, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && text[i]; ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The reverse of utf8, used for the password: c3 a9 gives (3 << 6) | 0x29 = 0xe9. Malformed input
// is not rejected; a sequence cut off at the end yields the bits gathered so far.
std::wstring wide(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
    std::uint32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0f) : extra == 1 ? (b & 0x1f) : b;
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
    out += static_cast<wchar_t>(c);
  }
  return out;
}

// The library converts names through the locale's character set: make it UTF-8.
void useUtf8Names() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  std::setlocale(LC_CTYPE, "");
  // Only LC_CTYPE is changed, and C.UTF-8 is tried only when the environment's own locale is not
  // UTF-8.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

struct timespec mtimeOf(const RARHeaderDataEx& h) {
  struct timespec ts {
    0, UTIME_OMIT
  };
  const std::uint64_t filetime = (static_cast<std::uint64_t>(h.MtimeHigh) << 32) | h.MtimeLow;
  constexpr std::uint64_t kEpoch = 116444736000000000ull;  // 1970 in 100 ns units since 1601
  if (filetime > kEpoch) {
    ts.tv_sec = static_cast<time_t>((filetime - kEpoch) / 10000000ull);
    ts.tv_nsec = static_cast<long>((filetime - kEpoch) % 10000000ull * 100);
  }
  return ts;
}

Outcome refuse(Refusal why, std::string problem) {
  Outcome o;
  o.refused = why;
  // An unsafe entry keeps kSuccess as its code, so callers must look at refused before code.
  o.code = why == Refusal::InTheWay ? kECreate : kSuccess;
  o.problem = std::move(problem);
  return o;
}

std::string errnoText() { return std::strerror(errno); }

// Folders deeper than this are opened for their entry alone, so that a deep archive cannot use up
// the process's descriptors.
constexpr std::size_t kKeptFolders = 64;

// The folders the last entry went through, kept open: parts[i] is opened as fds[i].
struct KeptFolders {
  std::vector<std::string>& parts;
  std::vector<int>& fds;
  void keep(std::size_t count) {
    for (std::size_t i = count; i < fds.size(); ++i) ::close(fds[i]);
    parts.resize(std::min(count, parts.size()));
    fds.resize(parts.size());
  }
};

// Opens the folder that parts[0..count) name under the destination, creating missing ones when
// create is set; never through a link. With kept folders, the ones the last entry opened serve
// as far as the names agree, and those opened now are kept for the next; folder is the
// descriptor to work in, held by owned when nobody keeps it. fresh: a part did not exist (only
// without create).
Outcome openFolders(const Destination& d, const std::vector<std::string>& parts, std::size_t count, bool create,
                    KeptFolders* kept, Fd& owned, int& folder, bool& fresh) {
  fresh = false;
  if (!d.opened()) return refuse(Refusal::InTheWay, "cannot open folder " + d.folder());
  std::size_t from = 0;
  if (kept) {
    while (from < count && from < kept->parts.size() && kept->parts[from] == parts[from]) ++from;
    kept->keep(from);
  }
  int at = from == 0 ? d.fd() : kept->fds[from - 1];
  auto pathTo = [&](std::size_t i) {
    std::string path = d.folder();
    for (std::size_t j = 0; j <= i; ++j) path += "/" + parts[j];
    return path;
  };
  for (std::size_t i = from; i < count; ++i) {
    const char* part = parts[i].c_str();
    // O_NOFOLLOW: a link is never entered; what is in the way is looked at only when it fails.
    int next = ::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (!create) {
        fresh = true;
        break;
      }
      if (::mkdirat(at, part, 0777) != 0 && errno != EEXIST)
        return refuse(Refusal::InTheWay, "cannot create folder " + pathTo(i) + ": " + errnoText());
      next = ::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int failure = errno;
      struct stat st {};
      if (::fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return refuse(Refusal::Unsafe, "a link is in the way: " + pathTo(i));
        if (!S_ISDIR(st.st_mode)) return refuse(Refusal::InTheWay, "a file is in the way: " + pathTo(i));
      }
      errno = failure;
      if (errno == ELOOP) return refuse(Refusal::Unsafe, "a link is in the way: " + pathTo(i));
      return refuse(Refusal::InTheWay, "cannot open folder " + pathTo(i) + ": " + errnoText());
    }
    if (kept && kept->fds.size() == i && i < kKeptFolders) {
      kept->parts.push_back(parts[i]);
      kept->fds.push_back(next);
    } else {
      owned.reset(next);
    }
    at = next;
  }
  folder = at;
  return {};
}

std::string joined(const Destination& d, const std::vector<std::string>& parts) {
  std::string path = d.folder();
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

// What lies at the target name (the last part) in its folder.
Outcome checkTarget(const Destination& d, int folder, const std::vector<std::string>& parts) {
  struct stat st {};
  if (::fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return refuse(Refusal::InTheWay, "cannot read " + joined(d, parts) + ": " + errnoText());
  }
  if (S_ISLNK(st.st_mode)) return refuse(Refusal::Unsafe, "a link is in the way: " + joined(d, parts));
  if (d.isArchive(st)) return refuse(Refusal::Unsafe, "would overwrite the archive itself, not extracted");
  if (S_ISDIR(st.st_mode)) return refuse(Refusal::InTheWay, "a folder is in the way: " + joined(d, parts));
  return {};
}

// Where the entry goes: its folder opened (created when create) as at, held by folder unless
// kept, or a refusal. With kept folders (see openFolders) the target is the caller's, who looks
// at it just before it is replaced.
Outcome place(const Destination& d, const std::string& name, bool directory, bool create, Fd& folder,
              std::vector<std::string>& parts, bool& fresh, KeptFolders* kept = nullptr, int* at = nullptr) {
  const auto safe = safeParts(name);
  if (!safe) return refuse(Refusal::Unsafe, "unsafe name, not extracted");
  parts = *safe;
  int here = -1;
  Outcome o = openFolders(d, parts, directory ? parts.size() : parts.size() - 1, create, kept, folder, here, fresh);
  if (at) *at = here;
  if (o.refused != Refusal::None || fresh || directory || kept) return o;
  return checkTarget(d, here, parts);
}

// A new file of a name no one else uses, beside the target: a random part drawn once, and a count.
// O_EXCL: a name someone made first, a link included, is passed over.
int openTemporary(int folder, std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const std::string prefix = [] {
    unsigned char random[8] = {};
    std::string p = ".rartmp-";
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::string();
    for (unsigned char c : random) p += kLetters[c % (sizeof kLetters - 1)];
    return p + "-";
  }();
  static std::atomic<unsigned long long> count{0};
  if (prefix.empty()) {
    errno = EIO;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(++count);
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

// State shared between Archive and the callback. The fd is borrowed for one extractTo call and is
// not closed here.
struct Archive::Session {
  std::optional<std::string> password;
  int fd = -1;  // where the current entry's data goes; -1: nowhere
  bool writeFailed = false;
};

namespace {

int CALLBACK onEvent(UINT message, LPARAM userData, LPARAM p1, LPARAM p2);

}  // namespace

Archive::Archive(const std::string& path, std::optional<std::string> password)
    : session_(new Session{std::move(password)}) {
  useUtf8Names();
  std::string name = path;
  std::vector<wchar_t> comment(kCommentSize, L' ');
  RAROpenArchiveDataEx open{};
  open.ArcName = name.data();
  open.OpenMode = RAR_OM_EXTRACT;
  open.CmtBufW = comment.data();
  open.CmtBufSize = kCommentSize;
  open.Callback = onEvent;
  open.UserData = reinterpret_cast<LPARAM>(session_);
  handle_ = RAROpenArchiveEx(&open);
  openResult_ =
      handle_ ? static_cast<int>(open.OpenResult) : (open.OpenResult ? static_cast<int>(open.OpenResult) : kEOpen);
  if (handle_ && openResult_ != kSuccess) {
    RARCloseArchive(handle_);
    handle_ = nullptr;
  }
  if (handle_ && open.CmtState == 1) comment_ = utf8(comment.data(), std::min<std::size_t>(open.CmtSize, kCommentSize));
}

Archive::~Archive() {
  // The library holds the Session's address, so the handle is closed before the Session is
  // deleted.
  if (handle_) RARCloseArchive(handle_);
  delete session_;
}

int Archive::next(Entry& entry) {
  if (!handle_) return openResult_;
  RARHeaderDataEx h{};
  const int read = RARReadHeaderEx(handle_, &h);
  if (read != kSuccess) return read;
  entry = Entry{};
  constexpr std::size_t kNameMax = sizeof h.FileNameW / sizeof h.FileNameW[0];
  entry.name =
      h.FileNameW[0] ? utf8(h.FileNameW, kNameMax) : std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName));
  // The library cuts a longer name to its buffer, unterminated (h starts zeroed): written, it
  // would be another name, and two entries could meet under it.
  entry.nameCut = h.FileNameW[0] ? h.FileNameW[kNameMax - 1] != 0 : h.FileName[sizeof h.FileName - 1] != 0;
  entry.directory = (h.Flags & RHDF_DIRECTORY) != 0;
  entry.unixHost = h.HostOS == kHostUnix;
  entry.attributes = h.FileAttr;
  entry.link = h.RedirType != 0 || (entry.unixHost && S_ISLNK(h.FileAttr));
  entry.mtime = mtimeOf(h);
  return kSuccess;
}

int Archive::skip() { return handle_ ? RARProcessFile(handle_, RAR_SKIP, nullptr, nullptr) : openResult_; }

int Archive::test() {
  if (!handle_) return openResult_;
  session_->fd = -1;
  return RARProcessFile(handle_, RAR_TEST, nullptr, nullptr);
}

int Archive::extractTo(int fd) {
  if (!handle_) return openResult_;
  session_->fd = fd;
  session_->writeFailed = false;
  // RAR_TEST decodes and checks the data without the library creating a file, while the callback
  // receives each block and writes it to fd.
  const int result = RARProcessFile(handle_, RAR_TEST, nullptr, nullptr);
  session_->fd = -1;
  // A failed write makes the callback return -1, which the library reports with a code of its own;
  // the flag restores the real cause.
  return session_->writeFailed ? kEWrite : result;
}

namespace {

int CALLBACK onEvent(UINT message, LPARAM userData, LPARAM p1, LPARAM p2) {
  auto* s = reinterpret_cast<Archive::Session*>(userData);
  switch (message) {
    case UCM_PROCESSDATA: {
      if (s->fd < 0) return 1;
      const auto* data = reinterpret_cast<const char*>(p1);
      std::size_t left = static_cast<std::size_t>(p2);
      while (left > 0) {
        const ssize_t n = ::write(s->fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          s->writeFailed = true;
          return -1;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
      }
      return 1;
    }
    case UCM_NEEDPASSWORDW: {
      if (!s->password || p2 <= 0) return -1;
      const std::wstring pw = wide(*s->password);
      if (pw.size() >= static_cast<std::size_t>(p2)) return -1;
      std::wmemcpy(reinterpret_cast<wchar_t*>(p1), pw.c_str(), pw.size() + 1);
      return 1;
    }
    case UCM_NEEDPASSWORD: {
      if (!s->password || p2 <= 0 || s->password->size() >= static_cast<std::size_t>(p2)) return -1;
      std::memcpy(reinterpret_cast<char*>(p1), s->password->c_str(), s->password->size() + 1);
      return 1;
    }
    default: return -1;  // a next volume is never looked for
  }
}

}  // namespace

Destination::Destination(const std::string& folder, const std::string& archivePath) : folder_(folder) {
  // A failed open leaves -1, which openFolders turns into a refusal for each entry.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  // stat follows links, so the identity kept is that of the real archive file.
  if (::stat(archivePath.c_str(), &st) == 0) {
    archiveKnown_ = true;
    archiveDev_ = st.st_dev;
    archiveIno_ = st.st_ino;
  }
  // The umask can only be read by setting it, so it is put back at once.
  umask_ = ::umask(0);
  ::umask(umask_);
}

Destination::~Destination() {
  for (const int fd : openFds_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

bool Destination::isArchive(const struct stat& st) const {
  return archiveKnown_ && st.st_dev == archiveDev_ && st.st_ino == archiveIno_;
}

std::optional<std::vector<std::string>> safeParts(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return std::nullopt;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else if (name[i] == '\0') {
      return std::nullopt;
    } else {
      part += name[i];
    }
  }
  if (parts.empty() || parts.size() > static_cast<std::size_t>(kMaxFolderDepth)) return std::nullopt;
  return parts;
}

mode_t entryMode(const Entry& entry, mode_t umask) {
  mode_t mode;
  if (entry.unixHost) mode = entry.attributes & 0777;
  else mode = (entry.attributes & kWindowsReadOnly) && !entry.directory ? 0444 : 0666 | (entry.directory ? 0111 : 0);
  mode &= ~umask & 0777;
  if (entry.directory) mode |= 0700;
  return mode;
}

Outcome check(const Destination& destination, const std::string& name, bool directory) {
  Fd folder;
  std::vector<std::string> parts;
  bool fresh = false;
  return place(destination, name, directory, false, folder, parts, fresh);
}

Outcome extractEntry(Archive& archive, const Entry& entry, const Destination& destination) {
  Fd owned;
  int folder = -1;
  std::vector<std::string> parts;
  bool fresh = false;
  KeptFolders kept{destination.openParts_, destination.openFds_};
  Outcome o = entry.nameCut ? refuse(Refusal::Unsafe, "name too long, not extracted")
              : entry.link && safeParts(entry.name)
                  ? refuse(Refusal::Unsafe, "is a link, not created")
                  : place(destination, entry.name, entry.directory, true, owned, parts, fresh, &kept, &folder);
  if (o.refused != Refusal::None) {
    const int skipped = archive.skip();
    if (skipped != kSuccess) o.code = skipped;
    return o;
  }
  if (entry.directory) {
    if (entry.unixHost && ::fchmod(folder, entryMode(entry, destination.umaskValue())) != 0) {
      o.code = kECreate;
      o.problem = "cannot set the mode of " + joined(destination, parts) + ": " + errnoText();
    }
    const int skipped = archive.skip();
    if (skipped != kSuccess) o.code = skipped;
    return o;
  }

  std::string temp;
  Fd out(openTemporary(folder, temp));
  if (out.get() < 0) {
    o.code = kECreate;
    o.problem = "cannot create " + joined(destination, parts) + ": " + errnoText();
    const int skipped = archive.skip();
    if (skipped != kSuccess) o.code = skipped;
    return o;
  }
  auto fail = [&](int code, std::string problem) {
    ::unlinkat(folder, temp.c_str(), 0);
    o.code = code;
    o.problem = std::move(problem);
    return o;
  };
  const int result = archive.extractTo(out.get());
  if (result != kSuccess) {
    out.reset();
    return fail(result, result == kEWrite ? "cannot write " + joined(destination, parts) : std::string());
  }
  if (::fchmod(out.get(), entryMode(entry, destination.umaskValue())) != 0)
    return fail(kECreate, "cannot set the mode of " + joined(destination, parts) + ": " + errnoText());
  const struct timespec times[2] = {{0, UTIME_OMIT}, entry.mtime};
  ::futimens(out.get(), times);  // a time that cannot be kept costs nothing of the content
  if (::close(out.release()) != 0)
    return fail(kEClose, "cannot close " + joined(destination, parts) + ": " + errnoText());
  // Into place only where nothing is; whatever is there is looked at just before it is replaced:
  // a link, a folder or the archive never is, also when it came meanwhile.
  const char* target = parts.back().c_str();
  if (::renameat2(folder, temp.c_str(), folder, target, RENAME_NOREPLACE) == 0) return o;
  // Something there, or a filesystem without the flag: looked at, then renamed as before; the
  // plain rename reports any other failure itself.
  o = checkTarget(destination, folder, parts);
  if (o.refused != Refusal::None) return fail(o.code, o.problem);
  if (::renameat(folder, temp.c_str(), folder, target) != 0)
    return fail(kECreate, "cannot create " + joined(destination, parts) + ": " + errnoText());
  return o;
}

Outcome setFolderTime(const Destination& destination, const std::string& name, const struct timespec& mtime) {
  Fd folder;
  std::vector<std::string> parts;
  bool fresh = false;
  Outcome o = place(destination, name, true, false, folder, parts, fresh);
  if (o.refused != Refusal::None || fresh) return o;
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::futimens(folder.get(), times) != 0) {
    o.code = kECreate;
    o.problem = "cannot set the time of " + joined(destination, parts) + ": " + errnoText();
  }
  return o;
}

}  // namespace platform::rar
