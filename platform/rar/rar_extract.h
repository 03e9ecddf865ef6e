#pragma once
// Reading RAR archives through the RAR extraction library, and the one rule for writing their
// entries: nothing outside the destination folder, no path through a link, never over the
// archive being read, no set-uid/set-gid/sticky bits, the umask applied. Qt-free: the
// command-line archiver and the updater both use it.
//
//   platform::rar::Archive a(path, password);           // password: std::nullopt for none
//   if (a.openResult() != platform::rar::kSuccess) ...
//   platform::rar::Destination dest(folder, path);
//   platform::rar::Entry e;
//   while (a.next(e) == platform::rar::kSuccess) {
//     const platform::rar::Outcome o = platform::rar::extractEntry(a, e, dest);
//     if (o.refused != platform::rar::Refusal::None) ...  // passed over, o.problem says why
//     else if (o.code != platform::rar::kSuccess) ...     // failed, the library's code
//   }
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace platform::rar {

// Result codes, as the extraction library numbers them.
enum : int {
  kSuccess = 0,
  kEndArchive = 10,
  kNoMemory = 11,
  kBadData = 12,
  kBadArchive = 13,
  kUnknownFormat = 14,
  kEOpen = 15,
  kECreate = 16,
  kEClose = 17,
  kERead = 18,
  kEWrite = 19,
  kSmallBuf = 20,
  kUnknown = 21,
  kMissingPassword = 22,
  kEReference = 23,
  kBadPassword = 24,
};

struct Entry {
  std::string name;  // UTF-8, as stored (either separator)
  bool directory = false;
  bool link = false;     // a symbolic link or any other redirection: never created
  bool nameCut = false;  // as long as the library's buffer (1024 characters): maybe cut, not known whole
  bool unixHost = false;
  std::uint32_t attributes = 0;
  struct timespec mtime {
    0, UTIME_OMIT
  };
};

// One archive opened for extraction. Not copyable; closed when destroyed.
class Archive {
public:
  // The password is handed to the library when it asks for one (none: it is refused).
  Archive(const std::string& path, std::optional<std::string> password);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  int openResult() const { return openResult_; }
  // The archive comment (UTF-8) when the archive has one.
  const std::optional<std::string>& comment() const { return comment_; }
  // Reads the next entry's header: kSuccess, kEndArchive or a failure code.
  int next(Entry& entry);
  // Passes over the current entry's data.
  int skip();
  // Checks the current entry's data; nothing is written.
  int test();
  // Writes the current entry's data to fd; kEWrite when a write failed.
  int extractTo(int fd);

  struct Session;  // what the library's callback reaches

private:
  void* handle_ = nullptr;
  int openResult_ = kEOpen;
  std::optional<std::string> comment_;
  Session* session_ = nullptr;
};

struct Outcome;

// The destination folder of an extraction and the archive being read. The folder itself is
// taken as given (links on its way are the caller's); below it every step goes by descriptor.
// The extraction keeps the folders of the last entry open, so that the entries of one folder
// open it once.
class Destination {
public:
  Destination(const std::string& folder, const std::string& archivePath);
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  bool opened() const { return fd_ >= 0; }
  const std::string& folder() const { return folder_; }
  int fd() const { return fd_; }
  bool isArchive(const struct stat& st) const;
  mode_t umaskValue() const { return umask_; }

private:
  friend Outcome extractEntry(Archive& archive, const Entry& entry, const Destination& destination);
  std::string folder_;
  int fd_ = -1;
  // The folders of the last entry written, below the destination: their names and descriptors.
  mutable std::vector<std::string> openParts_;
  mutable std::vector<int> openFds_;
  bool archiveKnown_ = false;
  dev_t archiveDev_ = 0;
  ino_t archiveIno_ = 0;
  mode_t umask_ = 022;
};

// The parts of an entry's name, or nothing when the name must not be written (empty, absolute,
// with a drive, with a ".." part, or with more parts than platform::kMaxFolderDepth: the folder
// walks could not clear it again). Both separators count; empty and "." parts are dropped.
std::optional<std::vector<std::string>> safeParts(const std::string& name);

// The mode an extracted file or folder gets: the stored permission bits for an entry made on
// Unix, read-only or read-write otherwise; never set-uid, set-gid or sticky; the umask applied.
// A folder keeps the owner's rwx so that its content can be written.
mode_t entryMode(const Entry& entry, mode_t umask);

enum class Refusal {
  None,
  Unsafe,    // a name leaving the destination or cut short, a link entry, a link on the way or at
             // the target, the archive being read at the target: passed over as unsafe
  InTheWay,  // a file where a folder must be or the other way round, a folder that cannot be
             // created: passed over, code kECreate
};

struct Outcome {
  int code = kSuccess;  // kSuccess, or the failure's code (the library's, or kECreate, kEClose,
                        // kEWrite for our own file steps)
  Refusal refused = Refusal::None;
  std::string problem;  // readable cause of a refusal or a failure
};

// Where an entry would go under the destination, without creating anything: the verdict of
// the rule alone (folders that do not exist yet count as creatable).
Outcome check(const Destination& destination, const std::string& name, bool directory);

// Writes the current entry under the destination by the rule above (its data passed over when
// it is refused). A file is written under a temporary name and renamed into place when
// complete, so a failed entry leaves no file of its own.
Outcome extractEntry(Archive& archive, const Entry& entry, const Destination& destination);

// Gives a folder below the destination the modification time of its entry, by the rule above,
// creating nothing; a missing folder is left alone. Writing a folder's content changes its time,
// so an extraction calls this for its folder entries after the last entry, the deepest first.
Outcome setFolderTime(const Destination& destination, const std::string& name, const struct timespec& mtime);

}  // namespace platform::rar
