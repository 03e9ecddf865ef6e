/*
 * Extracts an archive through the RAR library, one entry after another. The last name may give the
 * destination folder; the other names are masks that choose entries. Library errors are turned
 * into this program's messages and exit codes, and ExitCode carries the result across the loop, so
 * one bad entry need not stop the rest.
 */
#include "archiver/extract.h"

#include "archiver/console.h"
#include "platform/rar/rar_extract.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rarcli {

namespace {

namespace rar = platform::rar;

int exitFor(int rarError) {
  switch (rarError) {
    case rar::kBadData: return CrcError;
    case rar::kBadPassword: return BadPassword;
    case rar::kMissingPassword: return BadPassword;
    case rar::kNoMemory: return MemoryError;
    case rar::kEOpen: return OpenError;
    case rar::kECreate: return CreateError;
    case rar::kEWrite: return WriteError;
    case rar::kUnknownFormat:
    case rar::kBadArchive: return NoFiles;
    default: return Fatal;
  }
}

const char* textFor(int rarError) {
  switch (rarError) {
    case rar::kBadData: return "checksum error (damaged archive or wrong password)";
    case rar::kBadPassword: return "incorrect password";
    case rar::kMissingPassword: return "the archive needs a password (-p)";
    case rar::kNoMemory: return "not enough memory";
    case rar::kEOpen: return "cannot open the archive";
    case rar::kUnknownFormat:
    case rar::kBadArchive: return "is not a RAR archive";
    case rar::kERead: return "read error";
    default: return "cannot be extracted";
  }
}

// A mask matches the whole stored name or names a folder above it: "docs" takes "docs/a.txt" but
// not "docs2/a.txt". With no flags '*' also crosses '/', so "*.txt" takes "docs/a.txt". No masks
// means everything.
bool matches(const std::vector<std::string>& masks, const std::string& name) {
  if (masks.empty()) return true;
  for (const std::string& m : masks) {
    if (fnmatch(m.c_str(), name.c_str(), 0) == 0) return true;
    if (name.size() > m.size() && name.compare(0, m.size(), m) == 0 && name[m.size()] == '/') return true;
  }
  return false;
}

}  // namespace

int extract(const Options& options) {
  ExitCode exit;
  std::vector<std::string> masks = options.names;
  std::string dest = ".";
  if (!masks.empty()) {
    const std::string& last = masks.back();
    struct stat st {};
    const bool separator = !last.empty() && (last.back() == '/' || last.back() == '\\');
    // The last name is the destination if it ends with a separator or is an existing folder;
    // otherwise it stays a mask and the current folder is used.
    if (separator || (stat(last.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      // Copied before pop_back(), which ends the life of the string that last refers to.
      dest = last;
      while (dest.size() > 1 && (dest.back() == '/' || dest.back() == '\\')) dest.pop_back();
      masks.pop_back();
      // a destination ending with a separator is created; links on its way are the caller's
      if (stat(dest.c_str(), &st) != 0) {
        // Creates the missing folders from the top down: for "a/b" first "a", then "a/b". Starting
        // at 1 keeps a leading '/' from giving an empty prefix. EEXIST is accepted because another
        // process may create the folder between the two calls.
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

  // The library converts each entry's time to local time; without TZ the C library looks at the
  // zone file again for every entry.
  ::setenv("TZ", ":/etc/localtime", 0);
  rar::Archive archive(options.archive, options.password);
  if (archive.openResult() != rar::kSuccess) {
    complain("ERROR: " + options.archive + ": " + textFor(archive.openResult()));
    return exitFor(archive.openResult());
  }
  const rar::Destination destination(dest, options.archive);
  bool any = false;
  for (;;) {
    rar::Entry entry;
    const int read = archive.next(entry);
    if (read == rar::kEndArchive) break;
    if (read != rar::kSuccess) {
      complain("ERROR: " + options.archive + ": " + textFor(read));
      exit.raise(exitFor(read));
      break;
    }
    // An entry without parts is not tested against the masks and does not count as found, but it
    // still goes to extractEntry, where a refusal is reported under its raw name.
    const auto parts = rar::safeParts(entry.name);
    std::string stored;
    if (parts)
      for (const std::string& p : *parts) stored += (stored.empty() ? "" : "/") + p;
    if (parts && !matches(masks, stored)) {
      archive.skip();
      continue;
    }
    if (parts) any = true;
    const rar::Outcome o = rar::extractEntry(archive, entry, destination);
    // A refused entry affects only itself, so the loop goes on; the exit code tells an unsafe name
    // from an entry that could not be created.
    if (o.refused != rar::Refusal::None) {
      complain("WARNING: " + entry.name + ": " + o.problem);
      exit.raise(o.refused == rar::Refusal::Unsafe ? Warning : CreateError);
      continue;
    }
    if (o.code != rar::kSuccess) {
      complain("ERROR: " + stored + ": " + (o.problem.empty() ? textFor(o.code) : o.problem));
      exit.raise(exitFor(o.code));
      // without the password, or past a read error, the rest cannot be had either
      if (o.code == rar::kMissingPassword || o.code == rar::kERead || o.code == rar::kBadArchive ||
          o.code == rar::kUnknown)
        break;
      continue;
    }
    say((entry.directory ? "Creating    " : "Extracting  ") + stored + "    OK");
  }
  // Reports an empty result only if nothing else went wrong; an earlier error or warning keeps its
  // own code.
  if (!any && exit.value() == Success) {
    complain("No files to extract");
    return NoFiles;
  }
  return exit.value();
}

}  // namespace rarcli
