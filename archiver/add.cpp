/*
 * Builds an archive by writing a complete new file beside the target and renaming it over the
 * target at the end. Collector turns the command-line names into a list of sources with unique
 * stored names, and Writer sends them one after another through the Pipeline into the new file.
 * For an update, readIndex first lists the blocks of the old archive, and the entries that are not
 * replaced are copied ahead of the new ones. Collector, Writer and Pipeline share one ExitCode: a
 * source that is left out raises a warning and the run goes on, while a failed write ends it.
 */
#include "archiver/add.h"

#include "archiver/console.h"
#include "archiver/rar5_format.h"
#include "archiver/rar5_reader.h"
#include "archiver/write_pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

namespace rarcli {

namespace {

std::string errnoText() { return std::strerror(errno); }

// The stored form of a path: '/' separated, without empty, "." and ".." parts.
std::string storedName(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  // The <= lets a path ending in '/' finish with one empty part, which is dropped; after the last
  // part start is past the size and the loop ends. "./a//b/../c" gives "a/b/c": ".." is removed
  // without taking "b" away.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  // An empty side adds no slash, so a child under an empty name prefix stays "child" and does not
  // become "/child".
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

struct Source {
  std::string path;  // on disk
  std::string name;  // in the archive
  bool directory;
};

// Gathers the sources for all arguments in order. The path is kept apart from the stored name
// because -ep1 and storedName change only the name, while the path must still open the file.
class Collector {
public:
  Collector(const Options& options, std::set<std::pair<dev_t, ino_t>> skip, ExitCode& exit)
      : options_(options), skip_(std::move(skip)), exit_(exit) {}

  void argument(const std::string& arg) {
    const std::size_t slash = arg.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? arg : arg.substr(slash + 1);
    const std::size_t before = sources_.size();
    struct stat st {};
    // Without -r an existing name is taken directly. With -ep1 "src/lib/a.c" is stored as "a.c",
    // otherwise under its full path.
    if (!hasWildcard(last) && !last.empty() && lstat(arg.c_str(), &st) == 0 && !options_.recurse) {
      entry(arg, options_.excludeBase ? last : arg, st);
    } else if (!hasWildcard(last) && lstat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      entry(arg, options_.excludeBase ? last : arg, st);
    } else if (!last.empty()) {
      // a mask: files of its folder, and with -r of every folder below it
      const std::string pattern = (last == "*.*") ? "*" : last;
      const std::string base = folder.empty() ? "." : folder;
      scan(base, options_.excludeBase ? std::string() : folder, pattern);
    }
    if (sources_.size() == before) {
      complain("WARNING: No files match " + arg);
      exit_.raise(Warning);
    }
  }

  std::vector<Source>& sources() { return sources_; }

private:
  // Compares device and inode, not paths, so the archive and its temporary file are recognised
  // under whatever name the search reaches them.
  bool skipped(const struct stat& st) const { return skip_.count({st.st_dev, st.st_ino}) > 0; }

  void push(const std::string& path, const std::string& name, bool directory) {
    const std::string stored = storedName(name);
    // The first source to claim a stored name keeps it: "a/b" and "./a/b" give one entry. A name
    // that comes out empty, as for ".", gets no entry, but entry() still walks the folder's
    // children.
    if (stored.empty() || !names_.insert(stored).second) return;
    sources_.push_back({path, stored, directory});
  }

  // Takes a folder with everything below it, whether or not -r is set. The callers pass lstat
  // data, so a symbolic link is neither file nor folder here and ends in the warning.
  void entry(const std::string& path, const std::string& name, const struct stat& st) {
    if (skipped(st)) return;
    if (S_ISREG(st.st_mode)) {
      push(path, name, false);
    } else if (S_ISDIR(st.st_mode)) {
      push(path, name, true);
      for (const std::string& child : list(path)) {
        struct stat cst {};
        const std::string childPath = joinPath(path, child);
        if (lstat(childPath.c_str(), &cst) == 0) entry(childPath, joinPath(name, child), cst);
      }
    } else {
      complain("WARNING: " + path + " is not a file or folder; skipped");
      exit_.raise(Warning);
    }
  }

  // Mask search: matching files (and with -r matching folders, whole) of folder, recursively with -r.
  void scan(const std::string& folder, const std::string& namePrefix, const std::string& pattern) {
    for (const std::string& child : list(folder)) {
      const std::string childPath = folder == "." ? child : joinPath(folder, child);
      struct stat st {};
      if (lstat(childPath.c_str(), &st) != 0 || skipped(st)) continue;
      // With no flags given, '*' also matches names that start with a dot.
      const bool match = fnmatch(pattern.c_str(), child.c_str(), 0) == 0;
      const std::string childName = joinPath(namePrefix, child);
      if (S_ISDIR(st.st_mode)) {
        if (!options_.recurse) continue;
        if (match) push(childPath, childName, true);
        // The search goes on below the folder with the same pattern, whether or not the folder's
        // own name matched.
        scan(childPath, childName, pattern);
      } else if (match) {
        entry(childPath, childName, st);
      }
    }
  }

  std::vector<std::string> list(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
      complain("WARNING: Cannot read folder " + folder + ": " + errnoText());
      exit_.raise(Warning);
      return names;
    }
    while (dirent* e = readdir(dir.get())) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    // readdir gives no fixed order; sorting makes the order of the entries repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  const Options& options_;
  std::set<std::pair<dev_t, ino_t>> skip_;
  ExitCode& exit_;
  std::vector<Source> sources_;
  std::unordered_set<std::string> names_;
};

// Size of the data area: encrypted data is rounded up to whole 16-byte blocks, so 17 becomes 32,
// while 16 and 0 stay as they are.
std::uint64_t padded(std::uint64_t size, bool encrypted) { return encrypted ? (size + 15) / 16 * 16 : size; }

struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0) close(fd);
  }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
  int release() { return std::exchange(fd, -1); }
};

// Turns one source at a time into a header and its data. A source that cannot be read is reported
// and passed over, which counts as success for the archive.
class Writer {
public:
  Writer(Pipeline& out, ExitCode& exit) : out_(out), exit_(exit) {}

  // false only when the archive itself cannot be written
  bool add(const Source& source) {
    rar5::FileEntry entry;
    entry.name = source.name;
    entry.directory = source.directory;
    struct stat st {};
    if (source.directory) {
      if (lstat(source.path.c_str(), &st) != 0) return warn("Cannot open " + source.path);
      fill(entry, st);
      say("Adding    " + entry.name + "    OK");
      return out_.bytes(rar5::fileHeader(entry));
    }
    const int fd = open(source.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return warn("Cannot open " + source.path + ": " + errnoText());
    FileHandle closer{fd};
    // Checks the opened descriptor, since the path may have come to name something else after the
    // Collector looked at it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return warn("Cannot open " + source.path);
    fill(entry, st);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.dataSize = padded(entry.size, out_.encrypted());
    Encryptor::Iv iv{};
    if (out_.encrypted()) {
      iv = Encryptor::freshIv();
      entry.extra = out_.record(iv);
    }

    std::size_t buffer = 0;
    if (entry.size <= kChunk) {
      // small file: read whole, header first with its final checksum
      if (!out_.take(buffer)) return false;
      // smallFile receives the descriptor itself. The buffer is taken before release(), so if that
      // fails closer still closes the file.
      return out_.smallFile(closer.release(), buffer, entry, iv, source.path);
    }
    // where its header lands, for the patch: exact once everything before it is written
    if (!out_.drain()) return false;
    const std::uint64_t start = out_.position();
    // The header goes out with checksum 0, because a large file's checksum is known only after its
    // last chunk.
    if (!out_.bytes(rar5::fileHeader(entry))) return false;  // its checksum is patched in later
    std::uint32_t crc = 0;
    std::uint64_t left = entry.size;
    bool first = true;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left));
      if (!out_.take(buffer)) return false;
      const ssize_t n = readFull(fd, out_.data(buffer), want);
      // The header already promises entry.size bytes, so a file that has shrunk cannot stay in the
      // archive. Going back to start removes its header and the chunks written so far, and the
      // next source begins there.
      if (n != static_cast<ssize_t>(want)) {
        out_.release(buffer);
        if (!out_.rewind(start)) return false;
        return warn("Cannot read " + source.path + " whole (changed while archiving?)");
      }
      // The checksum covers the plain content, so it is computed before the buffer is handed to
      // chunk().
      crc = rar5::crc32(out_.data(buffer), want, crc);
      if (!out_.chunk(buffer, want, first ? &iv : nullptr)) return false;
      first = false;
      left -= want;
    }
    // The stored checksum always takes four bytes and nothing else in the entry has changed, so
    // the patched header has the length of the first one and does not touch the data behind it.
    entry.crc = out_.checksum(crc);
    if (!out_.patch(start, rar5::fileHeader(entry))) return false;
    say("Adding    " + entry.name + "    OK");
    return true;
  }

private:
  // Returns true so that add() can return it directly: the source is skipped and the archive goes
  // on.
  bool warn(const std::string& text) {
    complain("WARNING: " + text);
    exit_.raise(Warning);
    return true;
  }

  static void fill(rar5::FileEntry& entry, const struct stat& st) {
    entry.mode = static_cast<std::uint32_t>(st.st_mode);
    // The header field is unsigned, so times before 1970 are stored as 0.
    entry.mtime = static_cast<std::uint32_t>(std::max<time_t>(0, st.st_mtime));
  }

  Pipeline& out_;
  ExitCode& exit_;
};

}  // namespace

int add(const Options& options) {
  ExitCode exit;
  if (options.names.empty()) {
    complain("ERROR: No files to add");
    return NoFiles;
  }
  const std::string& archive = options.archive;
  std::set<std::pair<dev_t, ino_t>> skip;

  // The existing archive, read for an update.
  rar5::ArchiveIndex index;
  int oldFd = -1;
  struct stat oldSt {};
  if (lstat(archive.c_str(), &oldSt) == 0) {
    if (!S_ISREG(oldSt.st_mode)) {
      complain("ERROR: " + archive + " is not a file");
      return CreateError;
    }
    oldFd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (oldFd < 0) {
      complain("ERROR: Cannot open " + archive + ": " + errnoText());
      return OpenError;
    }
    std::string message;
    int code = Fatal;
    if (!rar5::readIndex(oldFd, index, message, code)) {
      close(oldFd);
      complain("ERROR: " + archive + " " + message);
      return code;
    }
    skip.insert({oldSt.st_dev, oldSt.st_ino});
  }
  // Closes the old archive on every return below. With no old archive the pointer is null and the
  // deleter does not run.
  std::unique_ptr<int, void (*)(int*)> oldCloser(oldFd >= 0 ? new int(oldFd) : nullptr, [](int* p) {
    close(*p);
    delete p;
  });

  // The new archive is written beside the old one and renamed over it when complete.
  std::string temp = archive + ".rartmp-XXXXXX";
  // mkstemp fills in the X's in place, so temp then holds the real name. Being in the same folder
  // keeps the later rename within one file system.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    complain("ERROR: Cannot create " + archive + ": " + errnoText());
    return CreateError;
  }
  bool keepTemp = false;
  // Every return before the rename closes and removes the temporary file, so a failed run leaves
  // the old archive as it was.
  std::unique_ptr<int, std::function<void(int*)>> tempGuard(new int(fd), [&](int* p) {
    close(*p);
    if (!keepTemp) unlink(temp.c_str());
    delete p;
  });
  struct stat tempSt {};
  fstat(fd, &tempSt);
  // The temporary file already exists when the folders are searched, so it has to be skipped like
  // the old archive.
  skip.insert({tempSt.st_dev, tempSt.st_ino});

  Collector collector(options, skip, exit);
  for (const std::string& name : options.names) collector.argument(name);
  const std::vector<Source>& sources = collector.sources();
  if (sources.empty()) {
    complain("ERROR: No files to add");
    return NoFiles;
  }

  std::optional<rar5::Keys> keys;
  if (options.password) {
    std::array<unsigned char, 16> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
      complain("ERROR: No random numbers for the key");
      return Fatal;
    }
    // One salt and one derivation serve the whole run, since deriving is slow by design; the files
    // differ by their IVs.
    keys = rar5::deriveKeys(*options.password, salt);
  }

  std::unordered_set<std::string> replaced;
  for (const Source& s : sources) replaced.insert(s.name);

  Output out(fd);
  bool ok = out.write(rar5::kSignature, rar5::kSignatureSize) && out.write(rar5::mainHeader());
  for (const rar5::Span& span : index.leading) ok = ok && out.copyFrom(oldFd, span);
  for (const rar5::StoredEntry& e : index.entries) {
    // A replaced entry goes with all its spans, including the service blocks that followed it; the
    // new version is written after the kept entries.
    if (replaced.count(e.name)) continue;
    for (const rar5::Span& span : e.spans) ok = ok && out.copyFrom(oldFd, span);
  }
  try {
    Pipeline pipeline(out, keys ? &*keys : nullptr, exit);
    Writer writer(pipeline, exit);
    for (const Source& s : sources) ok = ok && writer.add(s);
    // The last data has to be written before the end block is put behind it.
    ok = ok && pipeline.drain();
  } catch (const std::exception& e) {
    complain(std::string("ERROR: ") + e.what());
    return Fatal;
  }
  ok = ok && out.write(rar5::endHeader()) && out.flush();
  if (!ok) {
    complain("ERROR: Write error in " + archive + ": " + errnoText());
    return WriteError;
  }
  // mkstemp creates the file for its owner only, so the mode is set here: that of the old archive,
  // or the usual one for a new file, 0644 under umask 022. The umask can only be read by setting
  // it, hence the second call to restore it.
  const mode_t mode = oldFd >= 0 ? (oldSt.st_mode & 07777) : [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  fchmod(fd, mode);
  if (rename(temp.c_str(), archive.c_str()) != 0) {
    complain("ERROR: Cannot create " + archive + ": " + errnoText());
    return CreateError;
  }
  // The temporary name is gone after the rename, so the guard now only closes the descriptor.
  keepTemp = true;
  say("Done");
  return exit.value();
}

}  // namespace rarcli
