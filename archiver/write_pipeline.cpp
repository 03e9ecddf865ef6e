/*
 * Keeps an archive's bytes in strict order while their encryption runs in parallel. With keys,
 * data sits in a numbered buffer, a lane's worker encrypts it, and an Item joins the queue;
 * writeOldest waits for the front item and passes it to Output, so the order holds whichever lane
 * finishes first. Without keys there are no lanes and data goes straight to Output. The calling
 * thread alone touches the queue, the free list and Output; a job hands its buffer, header and
 * problem text back through its future.
 */
#include "archiver/write_pipeline.h"

#include "archiver/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace rarcli {

namespace {

// One thread that runs tasks in the order given.
class Worker {
public:
  Worker() : thread_([this] { loop(); }) {}
  // Lets the thread finish what is queued: loop returns only when stop_ is set and no task is
  // left, so the futures already handed out still become ready.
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
      // Runs without the lock, so submit can add tasks meanwhile. An exception ends up in the
      // task's future instead of ending the thread.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  // Declared last because the thread starts during construction and uses the members above at
  // once.
  std::thread thread_;
};

}  // namespace

// A count below size means the input ended early, which is how smallFile notices a file shorter
// than its entry says.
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

bool Output::write(const void* data, std::size_t size) {
  // Pieces from 262144 bytes up skip the buffer, but what is buffered must go out first to keep
  // the order. Smaller ones join a buffer still below kChunk, so it stays within the reserved 2 *
  // kChunk.
  if (size >= kChunk / 4) return flush() && writeAll(static_cast<const char*>(data), size);  // no copy
  buffer_.append(static_cast<const char*>(data), size);
  return buffer_.size() < kChunk || flush();
}

bool Output::flush() {
  if (!writeAll(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool Output::patch(std::uint64_t at, const std::string& bytes) {
  // The bytes to replace may still be in the buffer; a later flush would then write the old ones
  // over the patch.
  if (!flush()) return false;
  // pwrite leaves the file position alone, so the next write still continues at the end and
  // offset_ stays right.
  return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
}

bool Output::rewind(std::uint64_t at) {
  if (!flush()) return false;
  // ftruncate does not move the file position; without the lseek the next write would leave a gap
  // of zeros after the cut.
  if (ftruncate(fd_, static_cast<off_t>(at)) != 0 || lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return false;
  offset_ = at;
  return true;
}

bool Output::copyFrom(int in, const rar5::Span& span) {
  if (!flush()) return false;
  std::vector<char> buf(kChunk);
  std::uint64_t done = 0;
  while (done < span.length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), span.length - done));
    const ssize_t n = pread(in, buf.data(), want, static_cast<off_t>(span.offset + done));
    // Zero means the input ends inside the span. That fails too, since the copied block would be
    // incomplete.
    if (n <= 0) return false;
    if (!writeAll(buf.data(), static_cast<std::size_t>(n))) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool Output::writeAll(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Counted only after the whole piece is out; position() adds the buffered bytes to this.
  offset_ += size;
  return true;
}

struct Pipeline::Lane {
  explicit Lane(const rar5::Keys& keys) : crypt(keys) {}
  Encryptor crypt;
  Worker worker;  // last: stops before the cipher goes
};

Pipeline::Pipeline(Output& out, const rar5::Keys* keys, ExitCode& exit) : out_(out), exit_(exit) {
  // The 16 spare bytes leave room for padding to the cipher's block size. The vector is not
  // resized later, so pointers from data() stay valid while lanes use them.
  buffers_.resize(keys ? 8 : 1, std::vector<unsigned char>(kChunk + 16));
  for (std::size_t i = 0; i < buffers_.size(); ++i) free_.push_back(i);
  if (keys) {
    for (std::size_t i = 0; i < kLanes; ++i) lanes_.push_back(std::make_unique<Lane>(*keys));
    mac_ = std::make_unique<rar5::ChecksumMac>(keys->hashKey);
  }
}

Pipeline::~Pipeline() {
  // Running jobs still write into buffers_. Bytes and Patch items carry no valid future and are
  // passed over.
  for (Item& item : items_)
    if (item.done.valid()) item.done.wait();
}

std::string Pipeline::record(const Encryptor::Iv& iv) const { return lanes_.front()->crypt.record(iv); }

bool Pipeline::take(std::size_t& index) {
  // Loops because a Bytes or Patch item at the front frees no buffer. Without a cipher nothing is
  // queued, so the single buffer must be released before it is taken again.
  while (free_.empty())
    if (!writeOldest()) return false;
  index = free_.back();
  free_.pop_back();
  return true;
}

bool Pipeline::bytes(const std::string& text) {
  // Text may go out directly only when nothing is pending; otherwise it would overtake queued
  // chunks.
  if (items_.empty()) return out_.write(text);
  queue(makeItem(Item::Bytes, std::make_shared<std::string>(text), 0, 0, 0));
  return true;
}

bool Pipeline::smallFile(int fd, std::size_t index, rar5::FileEntry entry, const Encryptor::Iv& iv,
                         const std::string& path) {
  const std::size_t length = static_cast<std::size_t>(entry.size);
  if (!encrypted()) {
    // The file is read whole before its header is written, so an unreadable one leaves no trace in
    // the output.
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
  // Shared with the job, which fills them on the lane; writeOldest reads them only after the
  // future is ready.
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
    // The checksum covers the unpadded plain bytes, so it must be taken before run encrypts the
    // buffer in place.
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

bool Pipeline::chunk(std::size_t index, std::size_t length, const Encryptor::Iv* iv) {
  if (!encrypted()) {
    const bool ok = out_.write(data(index), length);
    release(index);
    return ok;
  }
  // An IV marks a new file and picks its lane. Later chunks pass null and stay there, because the
  // cipher state carries on from chunk to chunk; the first call must therefore bring an IV.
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

bool Pipeline::patch(std::uint64_t at, const std::string& header) {
  if (items_.empty()) return out_.patch(at, header);
  // A patch is queued behind the data it follows and adds nothing to queued_, as it does not
  // lengthen the archive.
  queue(makeItem(Item::Patch, std::make_shared<std::string>(header), at, 0, 0));
  return true;
}

bool Pipeline::drain() {
  while (!items_.empty())
    if (!writeOldest()) return false;
  return true;
}

Pipeline::Item Pipeline::makeItem(Item::Kind kind, std::shared_ptr<std::string> text, std::uint64_t at,
                                  std::size_t buffer, std::size_t length, std::future<void> done,
                                  std::size_t headerLength) {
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

bool Pipeline::warn(const std::string& text) {
  complain("WARNING: " + text);
  exit_.raise(Warning);
  // True, because a source that cannot be read does not stop the archive.
  return true;
}

Pipeline::Lane& Pipeline::nextLane() { return *lanes_[next_++ % lanes_.size()]; }

std::size_t Pipeline::pad(std::size_t index, std::size_t length) {
  // Rounds up to a multiple of 16: 1000 becomes 1008 with 8 zero bytes added, while 1008 stays as
  // it is.
  const std::size_t padded = (length + 15) / 16 * 16;
  std::fill(data(index) + length, data(index) + padded, 0);
  return padded;
}

void Pipeline::queue(Item item) {
  // Keeps position() equal to where the next item will land, including headers that a lane has yet
  // to build.
  if (item.kind == Item::Bytes) queued_ += item.text->size();
  if (item.kind == Item::Chunk) queued_ += item.length + item.headerLength;
  items_.push_back(std::move(item));
}

bool Pipeline::writeOldest() {
  Item item = std::move(items_.front());
  items_.pop_front();
  switch (item.kind) {
    case Item::Bytes: queued_ -= item.text->size(); return out_.write(*item.text);
    case Item::Patch: return out_.patch(item.at, *item.text);
    case Item::Chunk: {
      item.done.get();  // rethrows a cipher failure
      queued_ -= item.length + item.headerLength;
      // The buffer is freed before its data is written, which works because only this thread takes
      // buffers and it does so after this returns.
      release(item.buffer);
      if (item.problem && !item.problem->empty()) return warn(*item.problem);
      const bool ok = (!item.text || out_.write(*item.text)) && out_.write(data(item.buffer), item.length);
      if (ok && !item.name.empty()) say("Adding    " + item.name + "    OK");
      return ok;
    }
  }
  return false;
}

}  // namespace rarcli
