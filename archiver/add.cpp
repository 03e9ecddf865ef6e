#include "archiver/add.h"

#include "archiver/console.h"
#include "archiver/rar5_format.h"
#include "archiver/rar5_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

namespace rarcli {

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string errnoText() { return std::strerror(errno); }

// The stored form of a path: '/' separated, without empty, "." and ".." parts.
std::string storedName(const std::string& path) {
  std::string out;
  std::size_t start = 0;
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
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

struct Source {
  std::string path;   // on disk
  std::string name;   // in the archive
  bool directory;
};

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
  bool skipped(const struct stat& st) const { return skip_.count({st.st_dev, st.st_ino}) > 0; }

  void push(const std::string& path, const std::string& name, bool directory) {
    const std::string stored = storedName(name);
    if (stored.empty() || !names_.insert(stored).second) return;
    sources_.push_back({path, stored, directory});
  }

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
      const bool match = fnmatch(pattern.c_str(), child.c_str(), 0) == 0;
      const std::string childName = joinPath(namePrefix, child);
      if (S_ISDIR(st.st_mode)) {
        if (!options_.recurse) continue;
        if (match) push(childPath, childName, true);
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
    std::sort(names.begin(), names.end());
    return names;
  }

  const Options& options_;
  std::set<std::pair<dev_t, ino_t>> skip_;
  ExitCode& exit_;
  std::vector<Source> sources_;
  std::unordered_set<std::string> names_;
};

// Buffered output with positioned patches, for the headers written before their data's CRC is known.
class Output {
public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(kChunk * 2); }

  bool write(const void* data, std::size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
    return buffer_.size() < kChunk || flush();
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }

  bool flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    offset_ += buffer_.size();
    buffer_.clear();
    return true;
  }

  std::uint64_t position() const { return offset_ + buffer_.size(); }

  bool patch(std::uint64_t at, const std::string& bytes) {
    if (!flush()) return false;
    return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
  }

  // Drops everything from at on (an entry that could not be written whole).
  bool rewind(std::uint64_t at) {
    if (!flush()) return false;
    if (ftruncate(fd_, static_cast<off_t>(at)) != 0 || lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return false;
    offset_ = at;
    return true;
  }

  bool copyFrom(int in, const rar5::Span& span) {
    if (!flush()) return false;
    std::vector<char> buf(kChunk);
    std::uint64_t done = 0;
    while (done < span.length) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), span.length - done));
      const ssize_t n = pread(in, buf.data(), want, static_cast<off_t>(span.offset + done));
      if (n <= 0) return false;
      buffer_.assign(buf.data(), static_cast<std::size_t>(n));
      if (!flush()) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

private:
  int fd_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
};

class Encryptor {
public:
  explicit Encryptor(const rar5::Keys& keys)
      : keys_(keys), mac_(keys.hashKey), record_(rar5::encryptionRecord(keys, {})),
        ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {}

  using Iv = std::array<unsigned char, 16>;
  static Iv freshIv() {
    Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) throw std::runtime_error("no random numbers for the cipher");
    return iv;
  }
  // The file's encryption record: the same for every file but its IV, 12 + 16 bytes from the end.
  std::string record(const Iv& iv) const {
    std::string record = record_;
    std::copy(iv.begin(), iv.end(), record.end() - 12 - 16);
    return record;
  }

  // Starts the data of one file; the key schedule is made once.
  void begin(const Iv& iv) {
    const bool ok = started_ ? EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) == 1
                             : EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, keys_.key.data(), iv.data()) == 1;
    if (!ok) throw std::runtime_error("cannot start the cipher");
    EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    started_ = true;
  }

  // Encrypts size bytes (a multiple of 16) in place.
  void run(unsigned char* data, std::size_t size) {
    int outLength = 0;
    if (EVP_EncryptUpdate(ctx_.get(), data, &outLength, data, static_cast<int>(size)) != 1 ||
        static_cast<std::size_t>(outLength) != size)
      throw std::runtime_error("encryption failed");
  }

  std::uint32_t checksum(std::uint32_t crc) const { return mac_.convert(crc); }

private:
  rar5::Keys keys_;
  rar5::ChecksumMac mac_;
  std::string record_;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx_;
  bool started_ = false;
};

// One thread that runs tasks in the order given.
class Worker {
public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  std::future<void> submit(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto future = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return future;
  }

private:
  void loop() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Reads up to size bytes; returns how many were read, or -1.
ssize_t readFull(int fd, unsigned char* buf, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Keeps the cipher busy on threads of its own while this one reads and writes: each file's data
// is encrypted in order on one lane (small files with their checksum and header too), and
// everything is written here in the order given.
class Pipeline {
public:
  static constexpr std::size_t kLanes = 2;

  Pipeline(Output& out, const rar5::Keys* keys, ExitCode& exit) : out_(out), exit_(exit) {
    buffers_.resize(keys ? 8 : 1, std::vector<unsigned char>(kChunk + 16));
    for (std::size_t i = 0; i < buffers_.size(); ++i) free_.push_back(i);
    if (keys) {
      for (std::size_t i = 0; i < kLanes; ++i) lanes_.push_back(std::make_unique<Lane>(*keys));
      mac_ = std::make_unique<rar5::ChecksumMac>(keys->hashKey);
    }
  }
  ~Pipeline() {
    for (Item& item : items_)
      if (item.done.valid()) item.done.wait();
  }

  bool encrypted() const { return !lanes_.empty(); }
  std::uint64_t position() const { return out_.position() + queued_; }
  std::string record(const Encryptor::Iv& iv) const { return lanes_.front()->crypt.record(iv); }
  std::uint32_t checksum(std::uint32_t crc) const { return mac_ ? mac_->convert(crc) : crc; }

  // A free chunk buffer, writing queued chunks when all are in use.
  bool take(std::size_t& index) {
    while (free_.empty())
      if (!writeOldest()) return false;
    index = free_.back();
    free_.pop_back();
    return true;
  }
  unsigned char* data(std::size_t index) { return buffers_[index].data(); }
  void release(std::size_t index) { free_.push_back(index); }

  bool bytes(const std::string& text) {
    if (items_.empty()) return out_.write(text);
    queue(makeItem(Item::Bytes, std::make_shared<std::string>(text), 0, 0, 0));
    return true;
  }

  // A whole file that fits one taken buffer: read, checksum, header and data. Takes over fd;
  // with a cipher all of it runs on a lane, so small files are read in parallel.
  bool smallFile(int fd, std::size_t index, rar5::FileEntry entry, const Encryptor::Iv& iv, const std::string& path) {
    const std::size_t length = static_cast<std::size_t>(entry.size);
    if (!encrypted()) {
      const bool whole = readFull(fd, data(index), length) == static_cast<ssize_t>(length);
      close(fd);
      if (!whole) {
        release(index);
        return warn("Cannot read " + path);
      }
      entry.crc = rar5::crc32(data(index), length);
      const bool ok = out_.write(rar5::fileHeader(entry)) && out_.write(data(index), length);
      release(index);
      say("Adding    " + entry.name + "    OK");
      return ok;
    }
    auto header = std::make_shared<std::string>();
    auto problem = std::make_shared<std::string>();
    Lane& lane = nextLane();
    unsigned char* p = data(index);
    const std::size_t padded = (length + 15) / 16 * 16;
    auto done = lane.worker.submit([&lane, header, problem, entry, p, fd, length, padded, iv, path]() mutable {
      const bool whole = readFull(fd, p, length) == static_cast<ssize_t>(length);
      close(fd);
      if (!whole) {
        *problem = "Cannot read " + path;
        return;
      }
      std::fill(p + length, p + padded, 0);
      entry.crc = lane.crypt.checksum(rar5::crc32(p, length));
      *header = rar5::fileHeader(entry);
      lane.crypt.begin(iv);
      lane.crypt.run(p, padded);
    });
    // the header's length does not depend on the checksum
    Item item = makeItem(Item::Chunk, header, 0, index, padded, std::move(done), rar5::fileHeader(entry).size());
    item.name = entry.name;
    item.problem = problem;
    queue(std::move(item));
    return true;
  }

  // Chunks of a larger file, in order; the first one carries the IV.
  bool chunk(std::size_t index, std::size_t length, const Encryptor::Iv* iv) {
    if (!encrypted()) {
      const bool ok = out_.write(data(index), length);
      release(index);
      return ok;
    }
    if (iv) current_ = &nextLane();
    Lane& lane = *current_;
    const std::size_t padded = pad(index, length);
    const std::optional<Encryptor::Iv> start = iv ? std::optional<Encryptor::Iv>(*iv) : std::nullopt;
    unsigned char* p = data(index);
    auto done = lane.worker.submit([&lane, start, p, padded] {
      if (start) lane.crypt.begin(*start);
      lane.crypt.run(p, padded);
    });
    queue(makeItem(Item::Chunk, nullptr, 0, index, padded, std::move(done)));
    return true;
  }

  bool patch(std::uint64_t at, const std::string& header) {
    if (items_.empty()) return out_.patch(at, header);
    queue(makeItem(Item::Patch, std::make_shared<std::string>(header), at, 0, 0));
    return true;
  }

  bool drain() {
    while (!items_.empty())
      if (!writeOldest()) return false;
    return true;
  }

  bool rewind(std::uint64_t at) { return drain() && out_.rewind(at); }

private:
  struct Lane {
    explicit Lane(const rar5::Keys& keys) : crypt(keys) {}
    Encryptor crypt;
    Worker worker;  // last: stops before the cipher goes
  };

  struct Item {
    enum Kind { Bytes, Chunk, Patch } kind = Bytes;
    std::shared_ptr<std::string> text;  // bytes, patch, or a chunk's header (made on its lane)
    std::uint64_t at = 0;
    std::size_t buffer = 0;
    std::size_t length = 0;
    std::future<void> done;
    std::size_t headerLength = 0;
    std::string name;                      // a small file read on a lane: reported when written
    std::shared_ptr<std::string> problem;  // why it could not be read
  };

  static Item makeItem(Item::Kind kind, std::shared_ptr<std::string> text, std::uint64_t at, std::size_t buffer,
                       std::size_t length, std::future<void> done = {}, std::size_t headerLength = 0) {
    Item item;
    item.kind = kind;
    item.text = std::move(text);
    item.at = at;
    item.buffer = buffer;
    item.length = length;
    item.done = std::move(done);
    item.headerLength = headerLength;
    return item;
  }

  bool warn(const std::string& text) {
    complain("WARNING: " + text);
    exit_.raise(Warning);
    return true;
  }

  Lane& nextLane() { return *lanes_[next_++ % lanes_.size()]; }

  std::size_t pad(std::size_t index, std::size_t length) {
    const std::size_t padded = (length + 15) / 16 * 16;
    std::fill(data(index) + length, data(index) + padded, 0);
    return padded;
  }

  void queue(Item item) {
    if (item.kind == Item::Bytes) queued_ += item.text->size();
    if (item.kind == Item::Chunk) queued_ += item.length + item.headerLength;
    items_.push_back(std::move(item));
  }

  bool writeOldest() {
    Item item = std::move(items_.front());
    items_.pop_front();
    switch (item.kind) {
      case Item::Bytes:
        queued_ -= item.text->size();
        return out_.write(*item.text);
      case Item::Patch:
        return out_.patch(item.at, *item.text);
      case Item::Chunk: {
        item.done.get();  // rethrows a cipher failure
        queued_ -= item.length + item.headerLength;
        release(item.buffer);
        if (item.problem && !item.problem->empty()) return warn(*item.problem);
        const bool ok = (!item.text || out_.write(*item.text)) && out_.write(data(item.buffer), item.length);
        if (ok && !item.name.empty()) say("Adding    " + item.name + "    OK");
        return ok;
      }
    }
    return false;
  }

  Output& out_;
  ExitCode& exit_;
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<std::size_t> free_;
  std::deque<Item> items_;
  std::uint64_t queued_ = 0;
  std::unique_ptr<rar5::ChecksumMac> mac_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  Lane* current_ = nullptr;
  std::size_t next_ = 0;
};

std::uint64_t padded(std::uint64_t size, bool encrypted) { return encrypted ? (size + 15) / 16 * 16 : size; }

struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0) close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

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
      return out_.smallFile(closer.release(), buffer, entry, iv, source.path);
    }
    // where its header lands, for the patch: exact once everything before it is written
    if (!out_.drain()) return false;
    const std::uint64_t start = out_.position();
    if (!out_.bytes(rar5::fileHeader(entry))) return false;  // its checksum is patched in later
    std::uint32_t crc = 0;
    std::uint64_t left = entry.size;
    bool first = true;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left));
      if (!out_.take(buffer)) return false;
      const ssize_t n = readFull(fd, out_.data(buffer), want);
      if (n != static_cast<ssize_t>(want)) {
        out_.release(buffer);
        if (!out_.rewind(start)) return false;
        return warn("Cannot read " + source.path + " whole (changed while archiving?)");
      }
      crc = rar5::crc32(out_.data(buffer), want, crc);
      if (!out_.chunk(buffer, want, first ? &iv : nullptr)) return false;
      first = false;
      left -= want;
    }
    entry.crc = out_.checksum(crc);
    if (!out_.patch(start, rar5::fileHeader(entry))) return false;
    say("Adding    " + entry.name + "    OK");
    return true;
  }

private:
  bool warn(const std::string& text) {
    complain("WARNING: " + text);
    exit_.raise(Warning);
    return true;
  }

  static void fill(rar5::FileEntry& entry, const struct stat& st) {
    entry.mode = static_cast<std::uint32_t>(st.st_mode);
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
  std::unique_ptr<int, void (*)(int*)> oldCloser(oldFd >= 0 ? new int(oldFd) : nullptr,
                                                  [](int* p) { close(*p); delete p; });

  // The new archive is written beside the old one and renamed over it when complete.
  std::string temp = archive + ".rartmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    complain("ERROR: Cannot create " + archive + ": " + errnoText());
    return CreateError;
  }
  bool keepTemp = false;
  std::unique_ptr<int, std::function<void(int*)>> tempGuard(new int(fd), [&](int* p) {
    close(*p);
    if (!keepTemp) unlink(temp.c_str());
    delete p;
  });
  struct stat tempSt {};
  fstat(fd, &tempSt);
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
    keys = rar5::deriveKeys(*options.password, salt);
  }

  std::unordered_set<std::string> replaced;
  for (const Source& s : sources) replaced.insert(s.name);

  Output out(fd);
  bool ok = out.write(rar5::kSignature, rar5::kSignatureSize) && out.write(rar5::mainHeader());
  for (const rar5::Span& span : index.leading) ok = ok && out.copyFrom(oldFd, span);
  for (const rar5::StoredEntry& e : index.entries) {
    if (replaced.count(e.name)) continue;
    for (const rar5::Span& span : e.spans) ok = ok && out.copyFrom(oldFd, span);
  }
  try {
    Pipeline pipeline(out, keys ? &*keys : nullptr, exit);
    Writer writer(pipeline, exit);
    for (const Source& s : sources) ok = ok && writer.add(s);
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
  keepTemp = true;
  say("Done");
  return exit.value();
}

}  // namespace rarcli
