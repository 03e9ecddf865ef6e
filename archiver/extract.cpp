#include "archiver/extract.h"

#include "archiver/console.h"

#include <dll.hpp>

#include <fcntl.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace rarcli {

namespace {

std::string utf8(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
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
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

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

struct Session {
  std::optional<std::string> password;
  int fd = -1;          // the output file of the entry being extracted
  bool writeFailed = false;
  bool askedPassword = false;
};

int CALLBACK onEvent(UINT message, LPARAM userData, LPARAM p1, LPARAM p2) {
  auto* s = reinterpret_cast<Session*>(userData);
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
      s->askedPassword = true;
      if (!s->password || p2 <= 0) return -1;
      const std::wstring pw = wide(*s->password);
      if (pw.size() >= static_cast<std::size_t>(p2)) return -1;
      std::wmemcpy(reinterpret_cast<wchar_t*>(p1), pw.c_str(), pw.size() + 1);
      return 1;
    }
    case UCM_NEEDPASSWORD: {
      s->askedPassword = true;
      if (!s->password || p2 <= 0 || s->password->size() >= static_cast<std::size_t>(p2)) return -1;
      std::memcpy(reinterpret_cast<char*>(p1), s->password->c_str(), s->password->size() + 1);
      return 1;
    }
    default:
      return -1;  // a next volume is never looked for
  }
}

int exitFor(int rarError, const Session& s) {
  switch (rarError) {
    case ERAR_BAD_DATA: return CrcError;
    case ERAR_BAD_PASSWORD: return BadPassword;
    case ERAR_MISSING_PASSWORD: return BadPassword;
    case ERAR_NO_MEMORY: return MemoryError;
    case ERAR_EOPEN: return OpenError;
    case ERAR_ECREATE: return CreateError;
    case ERAR_EWRITE: return WriteError;
    case ERAR_UNKNOWN_FORMAT:
    case ERAR_BAD_ARCHIVE: return NoFiles;
    default: return s.writeFailed ? WriteError : Fatal;
  }
}

const char* textFor(int rarError) {
  switch (rarError) {
    case ERAR_BAD_DATA: return "checksum error (damaged archive or wrong password)";
    case ERAR_BAD_PASSWORD: return "incorrect password";
    case ERAR_MISSING_PASSWORD: return "the archive needs a password (-p)";
    case ERAR_NO_MEMORY: return "not enough memory";
    case ERAR_EOPEN: return "cannot open the archive";
    case ERAR_UNKNOWN_FORMAT:
    case ERAR_BAD_ARCHIVE: return "is not a RAR archive";
    case ERAR_EREAD: return "read error";
    default: return "cannot be extracted";
  }
}

// Reaches the folder of parts[0..count) under dest, creating what is missing; never through a link.
bool makeFolders(const std::string& dest, const std::vector<std::string>& parts, std::size_t count,
                 std::string& path, std::string& problem) {
  path = dest;
  for (std::size_t i = 0; i < count; ++i) {
    path += "/" + parts[i];
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      problem = S_ISLNK(st.st_mode) ? "a link is in the way: " + path : "a file is in the way: " + path;
      return false;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      problem = "cannot create folder " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool matches(const std::vector<std::string>& masks, const std::string& name) {
  if (masks.empty()) return true;
  for (const std::string& m : masks) {
    if (fnmatch(m.c_str(), name.c_str(), 0) == 0) return true;
    if (name.size() > m.size() && name.compare(0, m.size(), m) == 0 && name[m.size()] == '/') return true;
  }
  return false;
}

mode_t umaskValue() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

constexpr unsigned kHostUnix = 3;  // as the library reports it, for RAR 4 and RAR 5 alike

struct timespec mtimeOf(const RARHeaderDataEx& h) {
  struct timespec ts {};
  const std::uint64_t filetime = (static_cast<std::uint64_t>(h.MtimeHigh) << 32) | h.MtimeLow;
  constexpr std::uint64_t kEpoch = 116444736000000000ull;  // 1970 in 100 ns units since 1601
  if (filetime > kEpoch) {
    ts.tv_sec = static_cast<time_t>((filetime - kEpoch) / 10000000ull);
    ts.tv_nsec = static_cast<long>((filetime - kEpoch) % 10000000ull * 100);
  } else {
    ts.tv_nsec = UTIME_OMIT;
  }
  return ts;
}

}  // namespace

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
    } else {
      part += name[i];
    }
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

int extract(const Options& options) {
  ExitCode exit;
  // The library converts names through the locale; make it UTF-8 whatever the caller's is.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

  std::vector<std::string> masks = options.names;
  std::string dest = ".";
  if (!masks.empty()) {
    const std::string& last = masks.back();
    struct stat st {};
    const bool separator = !last.empty() && (last.back() == '/' || last.back() == '\\');
    if (separator || (stat(last.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      dest = last;
      while (dest.size() > 1 && (dest.back() == '/' || dest.back() == '\\')) dest.pop_back();
      masks.pop_back();
      // a destination ending with a separator is created; links on its way are the caller's
      if (stat(dest.c_str(), &st) != 0) {
        for (std::size_t i = 1; i <= dest.size(); ++i) {
          if (i < dest.size() && dest[i] != '/') continue;
          const std::string prefix = dest.substr(0, i);
          if (stat(prefix.c_str(), &st) != 0 && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            complain("ERROR: Cannot create folder " + prefix + ": " + std::strerror(errno));
            return CreateError;
          }
        }
      }
    }
  }

  struct stat archiveSt {};
  if (stat(options.archive.c_str(), &archiveSt) != 0) {
    complain("ERROR: Cannot open " + options.archive + ": " + std::strerror(errno));
    return NoFiles;
  }

  Session session;
  session.password = options.password;
  std::string archiveName = options.archive;
  RAROpenArchiveDataEx open{};
  open.ArcName = archiveName.data();
  open.OpenMode = RAR_OM_EXTRACT;
  open.Callback = onEvent;
  open.UserData = reinterpret_cast<LPARAM>(&session);
  HANDLE handle = RAROpenArchiveEx(&open);
  if (!handle || open.OpenResult != ERAR_SUCCESS) {
    const int code = open.OpenResult ? static_cast<int>(open.OpenResult) : ERAR_EOPEN;
    if (handle) RARCloseArchive(handle);
    complain("ERROR: " + options.archive + ": " + textFor(code));
    return exitFor(code, session);
  }
  const mode_t mask = umaskValue();
  bool any = false;
  for (;;) {
    RARHeaderDataEx h{};
    const int read = RARReadHeaderEx(handle, &h);
    if (read == ERAR_END_ARCHIVE) break;
    if (read != ERAR_SUCCESS) {
      complain("ERROR: " + options.archive + ": " + textFor(read));
      exit.raise(exitFor(read, session));
      break;
    }
    const std::string name = h.FileNameW[0] ? utf8(h.FileNameW) : std::string(h.FileName);
    auto skip = [&](const std::string& why, int code) {
      if (!why.empty()) {
        complain("WARNING: " + name + ": " + why);
        exit.raise(code);
      }
      return RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
    };
    const auto parts = safeParts(name);
    if (!parts) {
      skip("unsafe name, not extracted", Warning);
      continue;
    }
    std::string stored;
    for (const std::string& p : *parts) stored += (stored.empty() ? "" : "/") + p;
    if (!matches(masks, stored)) {
      skip("", Success);
      continue;
    }
    any = true;
    const bool directory = (h.Flags & RHDF_DIRECTORY) != 0;
    const bool link = h.RedirType != 0 || (h.HostOS == kHostUnix && S_ISLNK(h.FileAttr));
    if (link) {
      skip("is a link, not created", Warning);
      continue;
    }
    std::string folder, problem;
    if (!makeFolders(dest, *parts, directory ? parts->size() : parts->size() - 1, folder, problem)) {
      skip(problem, CreateError);
      continue;
    }
    if (directory) {
      if (h.HostOS == kHostUnix) chmod(folder.c_str(), (h.FileAttr & 0777) | 0700);
      skip("", Success);
      say("Creating    " + stored + "    OK");
      continue;
    }
    const std::string target = folder + "/" + parts->back();
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) {
      if (existing.st_dev == archiveSt.st_dev && existing.st_ino == archiveSt.st_ino) {
        skip("would overwrite the archive itself, not extracted", Warning);
        continue;
      }
      if (S_ISDIR(existing.st_mode)) {
        skip("a folder is in the way", CreateError);
        continue;
      }
    }
    std::string temp = folder + "/.rartmp-XXXXXX";
    session.fd = mkstemp(temp.data());
    if (session.fd < 0) {
      skip(std::string("cannot create: ") + std::strerror(errno), CreateError);
      continue;
    }
    session.writeFailed = false;
    const int result = RARProcessFile(handle, RAR_TEST, nullptr, nullptr);
    const mode_t mode = h.HostOS == kHostUnix ? (h.FileAttr & 0777)
                                              : ((h.FileAttr & 1) ? 0444 : 0666) & ~mask;
    fchmod(session.fd, mode);
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtimeOf(h)};
    futimens(session.fd, times);
    const bool closed = close(session.fd) == 0;
    session.fd = -1;
    if (result != ERAR_SUCCESS || session.writeFailed || !closed) {
      unlink(temp.c_str());
      const int code = result != ERAR_SUCCESS ? result : ERAR_EWRITE;
      complain("ERROR: " + stored + ": " + textFor(code));
      exit.raise(exitFor(code, session));
      // without the password, or past a read error, the rest cannot be had either
      if (result == ERAR_MISSING_PASSWORD || result == ERAR_EREAD || result == ERAR_BAD_ARCHIVE ||
          result == ERAR_UNKNOWN)
        break;
      continue;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
      complain("ERROR: Cannot create " + target + ": " + std::strerror(errno));
      unlink(temp.c_str());
      exit.raise(CreateError);
      continue;
    }
    say("Extracting  " + stored + "    OK");
  }
  RARCloseArchive(handle);
  if (!any && exit.value() == Success) {
    complain("No files to extract");
    return NoFiles;
  }
  return exit.value();
}

}  // namespace rarcli
