#include "platform/db/handle_cache.h"

#include "platform/db/engine.h"
#include "platform/db/password_verifier.h"
#include "platform/db/state_build.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform::db {
namespace {

using Stamp = platform::FileStamp;
std::atomic<uint64_t> g_checkedTakes{0};

class Parking {
public:
  using Taken = TakenHandle;

  static Parking& instance();
  Parking() : watches_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // A write of one of this process's connections, from its first change to its commit: a handle
  // on the file as it was before (left or in use) is still on the file as it is after, since only
  // the engine wrote, and the engine sees every change of its own kind.
  // Another program's commit can land inside the session (the write waited for its lock): the
  // writer tells at the end whether the file holds more than its own commit (`othersCommitted`).
  // `rides`: false when the writer could not tell it; no handle is then left as it was.
  uint64_t beginOwnWrite(const QString& path, bool rides) {
    std::lock_guard lock(mutex_);
    drain();
    const uint64_t session = ++sessions_;
    if (!rides) return session;
    auto waiting = [&](const Entry& e) { return e.path == path && !e.touched; };
    bool any = false;
    eachHandle([&](Entry& e) { any = any || waiting(e); });
    if (!any) return session;
    const auto now = platform::fileStamp(path);
    if (now)
      eachHandle([&](Entry& e) {
        if (waiting(e) && e.stamp == *now) e.ride = session;
      });
    return session;
  }
  void endOwnWrite(const QString& path, const Stamp& file, uint64_t session,
                   const std::function<bool()>& othersCommitted) {
    bool rides = false;
    {
      std::lock_guard lock(mutex_);
      // The changes of the written file are the session's, those of other files are not.
      int ownWd = -1;
      for (const auto& [wd, stamp] : watched_)
        if (stamp.sameFile(file)) ownWd = wd;
      drain();
      if (ownWd < 0) return;
      eachHandle([&](Entry& e) { rides = rides || e.ride == session; });
      // The file is looked at only when a handle rides on the write.
      const auto now = rides ? platform::fileStamp(path) : std::nullopt;
      eachHandle([&](Entry& e) {
        if (e.ride != session) return;
        e.ride = 0;
        if (now && e.path == path && now->sameFile(e.stamp)) {
          e.touched = false;
          e.pending = session;  // not to be taken as untouched before the engine has told
          e.stamp = *now;
        }
      });
    }
    // Asked after the stamps were taken, so that a commit before them shows.
    const bool others = othersCommitted();
    if (!others && !rides) return;
    std::lock_guard lock(mutex_);
    drain();
    eachHandle([&](Entry& e) {
      if (e.pending != session) return;
      e.pending = 0;
      if (others) e.touched = true;
    });
  }

  // A parked handle of the file for a connection that opens, watched from now on; none when there
  // is no handle of that file as the engine can use it.
  Taken take(const QString& path, const Stamp& now) {
    std::vector<sqlite3*> stale;
    std::optional<Entry> found;
    uint64_t live = 0;
    {
      std::lock_guard lock(mutex_);
      drain();
      for (size_t i = 0; i < parked_.size();) {
        if (parked_[i].path != path || (found && parked_[i].stamp.sameFile(now))) {
          ++i;
          continue;
        }
        // A handle taken again keeps its file's watch.
        Entry e = remove(i, !parked_[i].stamp.sameFile(now));
        if (e.stamp.sameFile(now)) found = std::move(e);
        else stale.push_back(e.db);
      }
      if (found) {
        // Watched as a handle in use before it is checked: a change meanwhile shows at its close.
        const bool untouched = !found->touched && !found->pending && found->stamp == now;
        live = ++lives_;
        live_[live] = Entry{found->db, path, now, {}, found->wd, false, 0, 0};
        found->touched = !untouched;
      }
    }
    for (sqlite3* db : stale) closeHandle(db);
    if (!found) return {};
    if (!found->touched) return {found->db, false, std::move(found->schema), live};
    ++g_checkedTakes;
    sqlite3_db_release_memory(found->db);
    const auto schema = schemaOf(found->db);
    if (!schema || *schema != found->schema.text) {
      leave(live);
      closeHandle(found->db);
      return {};
    }
    return {found->db, true, std::move(found->schema), live};
  }

  // Watches a handle the engine has just opened on the file that had the stamp `before`.
  uint64_t enter(sqlite3* db, const QString& path, const Stamp& before) {
    std::lock_guard lock(mutex_);
    drain();
    // The watch first, then the stamps: a change after them shows in one or the other.
    const int wd = watches_ < 0 ? -1
                                : inotify_add_watch(watches_, QFile::encodeName(path).constData(),
                                                    IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    const auto now = platform::fileStamp(path);
    if (wd >= 0 && now) watched_[wd] = *now;
    const uint64_t live = ++lives_;
    live_[live] = Entry{db, path, now.value_or(before), {}, wd, wd < 0 || !now || !now->sameFile(before), 0, 0};
    return live;
  }

  // Keeps the handle of a connection that closes, or closes it when it cannot wait: a change
  // seen during the connection's life, a transaction or a statement still open, or the path no
  // longer names the file it was opened on.
  void park(sqlite3* db, uint64_t live, KnownSchema known, bool schemaMayChange) {
    std::optional<KnownSchema> schema;
    if (sqlite3_get_autocommit(db) && !anyStatementRunning(db)) {
      // The schema text is read again only when its version moved; it is looked at only when a
      // statement of this connection could move it. A change by another connection meanwhile
      // leaves the text behind the file's: the next check finds them different and opens anew.
      const bool knownText = !known.text.isEmpty() && known.version >= 0;
      const auto version = knownText && !schemaMayChange ? std::optional<int64_t>(known.version) : schemaVersionOf(db);
      if (version && *version == known.version && knownText) schema = std::move(known);
      else if (auto text = version ? schemaOf(db) : std::nullopt) schema = KnownSchema{std::move(*text), *version};
    }
    sqlite3* evicted = db;
    {
      std::lock_guard lock(mutex_);
      drain();
      auto it = live_.find(live);
      if (it != live_.end()) {
        Entry e = std::move(it->second);
        live_.erase(it);
        const auto now = platform::fileStamp(e.path);
        if (schema && now && !e.touched && !e.pending && *now == e.stamp) {
          evicted = nullptr;
          if (parked_.size() >= kMax) evicted = remove(0).db;
          parked_.push_back({db, e.path, *now, std::move(*schema), e.wd, false, 0, 0});
        } else if (e.wd >= 0) {
          unwatch(e.wd);
        }
      }
    }
    closeHandle(evicted);
  }

  // Stops watching a handle that is closed without being kept.
  void leave(uint64_t live) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(live);
    if (it == live_.end()) return;
    const int wd = it->second.wd;
    live_.erase(it);
    if (wd >= 0) unwatch(wd);
  }

private:
  static constexpr size_t kMax = 4;
  struct Entry {
    sqlite3* db;
    QString path;
    Stamp stamp;  // the file as the handle knows it
    KnownSchema schema;
    int wd;            // its watch, -1 when none could be set
    bool touched;      // the watch saw a change it cannot tell as an own write (or there is no watch)
    uint64_t ride;     // the own write it was untouched before, 0 when none
    uint64_t pending;  // the own write it rode, while the engine is asked whether it was only that
  };

  // Parked handles and those in use alike.
  template <class F>
  void eachHandle(F f) {
    for (Entry& e : parked_) f(e);
    for (auto& [id, e] : live_) f(e);
  }

  // Marks the handles of the files the watches saw change; an own write session that ends takes
  // the marks of its riders back.
  void drain() {
    if (watches_ < 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(watches_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        eachHandle([&](Entry& e) {
          if (e.wd == ev->wd || (ev->mask & IN_Q_OVERFLOW)) e.touched = true;
        });
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void unwatch(int wd) {
    bool used = false;
    eachHandle([&](Entry& e) { used = used || e.wd == wd; });
    if (used) return;
    inotify_rm_watch(watches_, wd);
    watched_.erase(wd);
  }

  Entry remove(size_t i, bool dropWatch = true) {
    Entry e = std::move(parked_[i]);
    parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
    if (dropWatch && e.wd >= 0) unwatch(e.wd);
    return e;
  }

  const int watches_;
  std::mutex mutex_;
  std::vector<Entry> parked_;
  std::map<uint64_t, Entry> live_;  // handles of open connections
  std::map<int, Stamp> watched_;    // the file of each watch
  uint64_t sessions_ = 0;
  uint64_t lives_ = 0;
};

}  // namespace

// What the copies of this code in one process share: a library built from it and loaded into the
// program (the judge component) opens on the program's parked handles, its writes count as the
// process's own, and a password verified by one is known to the other.
struct ProcessState {
  Parking parking;
  verifier::KnownPairs* pairs = verifier::knownPairs();
};

namespace {

ProcessState*& currentState() {
  static ProcessState* state = new ProcessState;  // never destroyed: connections may close during exit
  return state;
}

Parking& Parking::instance() { return currentState()->parking; }

// Pages the connection wrote to its files so far: a transaction that wrote none left the file
// and its counter as they were, even when it changed rows (to the values they had).
int pagesWritten(sqlite3* db) {
  int now = 0, highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &highest, 0);
  return now;
}

// Bytes 24-27 of the file as they are now, read past the engine's cache and locks.
std::optional<uint32_t> changeCounter(sqlite3* db) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
    return std::nullopt;
  unsigned char b[4];
  if (f->pMethods->xRead(f, b, 4, 24) != SQLITE_OK) return std::nullopt;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace

TakenHandle takeHandle(const QString& path, const FileStamp& now) { return Parking::instance().take(path, now); }

uint64_t watchHandle(sqlite3* db, const QString& path, const FileStamp& before) {
  return Parking::instance().enter(db, path, before);
}

void parkHandle(sqlite3* db, uint64_t live, KnownSchema known, bool schemaMayChange) {
  Parking::instance().park(db, live, std::move(known), schemaMayChange);
}

void OwnWrites::starting(sqlite3* db, const QString& path, sqlite3_stmt* s) {
  if (sqlite3_stmt_readonly(s)) return;
  const char* sql = sqlite3_sql(s);
  const bool rowsOnly = onlyChangesRows(sql);
  if (!rowsOnly) schemaMayChange_ = true;
  if (!session_) {
    // The counter before the stamps: a commit after it shows in the count.
    state_ = Session{};
    state_.counter = changeCounter(db);
    state_.pagesWritten = pagesWritten(db);
    sqlite3_commit_hook(db, &OwnWrites::onCommit, this);
    sqlite3_rollback_hook(db, &OwnWrites::onRollback, this);
    session_ = Parking::instance().beginOwnWrite(path, state_.counter.has_value());
  }
  if (!rowsOnly) state_.rowsOnly = false;
}

int OwnWrites::onCommit(void* self) {
  ++static_cast<OwnWrites*>(self)->state_.commits;
  return 0;
}

void OwnWrites::onRollback(void* self) { static_cast<OwnWrites*>(self)->state_.rolledBack = true; }

void OwnWrites::finished(sqlite3* db, const QString& path, const FileStamp& opened) {
  if (!session_ || !sqlite3_get_autocommit(db)) return;
  Parking::instance().endOwnWrite(path, opened, session_, [this, db] {
    // Only the session's own commit may have moved the counter since it began.
    const auto now = changeCounter(db);
    if (!now || !state_.counter || !state_.rowsOnly) return true;
    const bool wrote = state_.commits > 0 && !state_.rolledBack && pagesWritten(db) > state_.pagesWritten;
    return *now - *state_.counter != (wrote ? 1u : 0u);
  });
  detach(db);
  session_ = 0;
}

void OwnWrites::detach(sqlite3* db) {
  if (!db) return;
  sqlite3_commit_hook(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, nullptr);
}

uint64_t changedHandleCount() { return g_checkedTakes.load(); }

ProcessState* processState() { return currentState(); }

const char* processStateLayout() {
  static const QByteArray layout = QByteArrayLiteral("database state 1; build ") + stateBuild() +
                                   QByteArrayLiteral("; " __VERSION__ "; Qt " QT_VERSION_STR "; ") +
                                   QByteArray::number(sizeof(ProcessState)) + ' ' +
                                   QByteArray::number(alignof(ProcessState)) + ' ' +
                                   QByteArray::number(sizeof(QString)) + ' ' + QByteArray::number(sizeof(std::mutex));
  return layout.constData();
}

bool adoptProcessState(const char* layout, ProcessState* state) {
  if (!state || !layout || qstrcmp(layout, processStateLayout()) != 0) return false;
  if (state == currentState()) return true;
  currentState() = state;  // what this copy kept so far stays open, unused
  verifier::useKnownPairs(state->pairs);
  return true;
}

}  // namespace platform::db
