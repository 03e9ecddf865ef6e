#pragma once
// The parent half of the fault matrix: builds a fresh workstation for every run, runs one
// operation in a child process (crash_child.h), breaks the run at one of its steps
// (platform/fault_point.h: kills the child, fills the disk under it to the last byte, or stops
// its peer), checks what must hold afterwards, runs the operation once more (the redo) and
// checks again. An undisturbed run first counts the steps; the faults go at the steps from the
// first that changes state to the last box.
//
// What must hold after every run and after the redo:
// - no candidate row and no answer file that existed before is lost, unless it sits where the
//   operation moves it (the scenario's own check);
// - the live databases pass `pragma integrity_check`;
// - nothing outside the application folder, its answer folder and the operation's own output
//   folders changed;
// - no success message for a run that did not complete (the scenario's check, told what the
//   run showed);
// - no partial archive or package under a final name (the scenario's check);
// - the restore's answer folder holds its old answers or the archive's whole at every step, and
//   the updater records only the version installed (the scenarios' checks);
// - no archiver outlives a killed tool;
// - the child never ends by a signal of its own (a crash), and the redo ends with a box.
#include "tests/fixtures/fixtures.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace crashtest {

struct Box {
  int icon = 0;
  QString title, text;
};

// What the child did.
struct ChildRun {
  bool started = false;  // it printed "go"
  bool killed = false;   // we killed it
  bool crashed = false;  // it ended by a signal we did not send, or did not end in time
  int exitCode = 0;
  QString faulted;        // the step broken, "<number> <kind>"; empty when the run never got there
  bool diskFull = false;  // the disk was filled at that step
  int64_t steps = 0, firstChange = 0, lastBox = 0;  // of a run that ended by itself
  QByteArray kinds;                                 // of each step, one letter (crash_child.h)
  QList<Box> boxes;
  QString output;
  QStringList outlived;                    // archivers that ran on after we killed it
  bool showed(const QString& text) const;  // a box whose text begins with text
};

// One workstation made for one run. The scenario's station holds the fixture and its peers.
class Station {
public:
  virtual ~Station() = default;
  virtual const fixtures::App& app() const = 0;
  virtual QString arg() const { return {}; }  // the operation's argument
  virtual void cutPeer() {}                   // the peer dies at once
  virtual void restartPeer() {}               // a peer for the redo
  virtual void beforeRedo() {}                // the redo's input, where it is another one
  // The folders the operation may change besides the application folder and the answer folder.
  virtual QStringList outputFolders() const { return {}; }
  // Variables the child needs besides the common ones (EW_CRASH_SMB_PORT: the share's port).
  virtual QMap<QString, QString> childEnvironment() const { return {}; }
  // The live databases whose integrity must hold.
  virtual QStringList liveDatabases() const;
};

enum class Fault { Kill, FullDisk, PeerCut };

struct Scenario {
  QString name;  // also the child's operation
  std::function<std::unique_ptr<Station>()> make;
  QString success;  // the text the success box begins with
  // What is wrong after a run: lost rows or files, half-made archives, a success over an
  // incomplete result. `before` is what the scenario's snapshot took before the run; `run`
  // tells what it showed.
  std::function<QStringList(const Station&, const QStringList& before, const ChildRun& run)> check;
  // The scenario's snapshot: rows and answer files, one text each.
  std::function<QStringList(const Station&)> snapshot;
  // Its runs go one at a time: its peer uses something of the machine's (an account).
  bool alone = false;
};

// The totals of one operation under one kind of fault.
struct Summary {
  int runs = 0;
  int64_t steps = 0;     // from the first change to the last box of the undisturbed run
  int faulted = 0;       // runs broken at their step
  QStringList failures;  // each: the point of the run and what broke
};

// Runs the operation under the fault at every step, or at `points` steps spread over them when
// there are more, and returns what broke; nothing where there are no private namespaces. The
// steps are counted and then faulted in parts (test programs started again with innerFilter,
// which runs runPart), several side by side. Prints one summary line:
// "crash matrix <operation>/<kind>: steps S, faulted F, invariant failures M".
std::optional<Summary> runMatrix(const Scenario& scenario, Fault fault, const QString& innerFilter, int points);

// Inside a part: true in the process runMatrix started; runPart then does the part's runs.
bool insidePart();
void runPart(const Scenario& scenario, Fault fault);

// A peer that serves the stations of a part one after another (starting one costs more than a
// run), until one is cut (`fresh`: a new one). Made where there is room: not on the part's
// tmpfs, which every station empties.
template <class Peer>
std::shared_ptr<Peer> sharedPeer(bool fresh) {
  static std::shared_ptr<Peer> peer;
  if (!peer || fresh) {
    peer.reset();
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", qgetenv("EW_CRASH_ROOM"));
    peer = std::make_shared<Peer>();
    qputenv("TMPDIR", tmp);
  }
  return peer;
}

// The parts per case that run side by side: EW_CRASH_PARTS, else 4.
int partsPerCase();

// The spread of steps faulted where an operation has more: EW_CRASH_POINTS, else the CI default.
int pointsPerOperation(int ciDefault);

// Helpers for the scenarios.
QStringList rowsOf(const fixtures::App& app, const QString& db, const QString& sql,
                   const platform::db::Params& params = {});
QStringList filesWithContent(const QString& folder);  // "relative path=md5" of every file
QString extractArchive(const QString& archive, const QString& into, const QString& password = {});  // "" or what failed
bool archiveIsWhole(const QString& archive, const QString& password = {});

}  // namespace crashtest
