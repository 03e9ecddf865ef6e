#!/usr/bin/env bash
# Proves that the fault matrix (tests/crash) can fail: puts known faults back one at a time into
# a copy of the tree, builds the matrix there and runs the cases of the operation each fault is
# in, expecting at least one invariant failure. On demand, not in CI: a build and a few matrix
# cases per fault. Prints one line per fault and, last, "mutants caught: C of N".
#   devtools/matrix-mutants.sh [WORK]
# WORK holds the copy and its build (default: a new temporary folder); a WORK given again builds
# only what changed. A fault whose code is no longer there is "not applied" and not caught.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
tree=$work/tree build=$work/build
# The working tree as it is, times kept, so that a WORK given again rebuilds only what changed.
rm -rf "$tree"
mkdir -p "$tree"
tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tree" -xf -
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }

# mutate NAME: rewrites one file of the copy; exits 3 when the code to change is not there.
mutate() {
  python3 - "$tree" "$1" <<'PY'
import re, sys
tree, name = sys.argv[1], sys.argv[2]

def rewrite(path, change):
    full = f"{tree}/{path}"
    text = open(full, encoding="utf-8").read()
    new = change(text)
    if new is None or new == text:
        sys.exit(3)
    open(full, "w", encoding="utf-8").write(new)

def deletes_one_by_one(text):
    # The candidate's rows deleted table by table, each delete committed alone.
    m = re.search(r"bool DeleteCandidateRowsTogether\([^)]*\) \{\n(.*?)\n\}", text, re.S)
    if not m or "Transaction transaction(live);" not in m.group(1):
        return None
    body = m.group(1).replace("  Transaction transaction(live);\n", "")
    body = body.replace("return transaction.commit();", "return true;")
    return text[: m.start(1)] + body + text[m.end(1):]

def merge_row_by_row(text):
    # Each merged row committed as it arrives.
    anchor = "    if (saved) continue;\n"
    if anchor not in text:
        return None
    return text.replace(anchor, "    if (saved) {\n      platform::step([&] {\n"
                        "        to.execute(QStringLiteral(\"commit\"));\n"
                        "        to.execute(QStringLiteral(\"begin immediate\"));\n      });\n"
                        "      continue;\n    }\n", 1)

def answers_emptied_first(text):
    # The answer folder emptied as the restore begins, before the archive is extracted.
    m = re.search(r"\nEnd restore\([^)]*\) \{\n(?:.*\n)*?  platform::err\(\)\.clear\(\);\n", text)
    if not m:
        return None
    return (text[: m.end()] + "  fileStepKeepingError([&](CFileSystem fs) "
            "{ return fs.ClearOrCreateFolder(Module1::GetCzktRoot(QStringLiteral(\"0\"))); });\n" + text[m.end():])

def version_first(text):
    # The new version recorded right after the extraction, before a file is installed.
    m = re.search(r"  if \(!platform::err\(\)\.isSet\(\)\) \{\n    platform::step\(\[&\] \{\n"
                  r"      if \(!c\) platform::raise.*?\n    \}\);\n  \}\n", text, re.S)
    anchor = "  CFileSystem fs;\n  const QString appFolder"
    if not m or anchor not in text:
        return None
    block = m.group(0)
    text = text[: m.start()] + text[m.end():]
    return text.replace(anchor, block + anchor, 1)

mutants = {
    "deletes": ("tool/backup/candidate_rows.cpp", deletes_one_by_one),
    "merge": ("tool/backup/candidate_rows.cpp", merge_row_by_row),
    "answers": ("tool/backup/candidate_restore.cpp", answers_emptied_first),
    "version": ("updater/upgrade.cpp", version_first),
}
path, change = mutants[name]
rewrite(path, change)
PY
}

# The files the faults go into, and each fault: name, description, the matrix cases that must
# catch it (a gtest filter).
files=(tool/backup/candidate_rows.cpp tool/backup/candidate_restore.cpp updater/upgrade.cpp)
faults=(
  "deletes|the candidate's rows deleted one by one, without a transaction|*Matrix.*/backupKill:*Matrix.*/changeKill"
  "merge|the restore's merge committed row by row|*Matrix.*/restoreKill:*Matrix.*/restoreFullDisk"
  "answers|the answer folder emptied before the archive is extracted whole|*Matrix.*/restoreKill:*Matrix.*/restoreFullDisk"
  "version|the updater recording the version before the installation is complete|*Matrix.*/updateKill:*Matrix.*/updateFullDisk"
)
restore_files() { for f in "${files[@]}"; do cp "$src/$f" "$tree/$f"; done; }

# Runs the cases; prints the summary lines of those that broke.
run_cases() {
  local log=$1 filter=$2
  ninja -C "$build" test_crash >"$log.build" 2>&1 || { echo "build failed (see $log.build)"; return 2; }
  local rc=0
  (cd "$build" && tests/crash/test_crash "--gtest_filter=$filter") >"$log" 2>&1 || rc=$?
  grep -E '^crash matrix .*invariant failures [1-9]' "$log" | sed 's/^crash matrix //' | paste -sd ';' - | sed 's/;/; /g' || true
  return $rc
}

# The unchanged copy must pass the same cases, or a caught fault proves nothing.
restore_files
all=$(printf '%s\n' "${faults[@]}" | cut -d'|' -f3 | paste -sd ':' -)
if ! broke=$(run_cases "$work/unchanged.log" "$all"); then
  echo "the unchanged tree fails the matrix (${broke:-see $work/unchanged.log}): no fault can be told from it" >&2
  exit 1
fi

caught=0 total=0
for entry in "${faults[@]}"; do
  IFS='|' read -r name what filter <<<"$entry"
  total=$((total + 1))
  restore_files
  status=0
  mutate "$name" || status=$?
  if [ "$status" = 3 ]; then
    echo "$what: not applied (the code it changes is not in this tree)"
    continue
  elif [ "$status" != 0 ]; then
    echo "$what: not applied (the change failed)"
    continue
  fi
  rc=0
  broke=$(run_cases "$work/$name.log" "$filter") || rc=$?
  if [ "$rc" = 2 ]; then
    echo "$what: $broke"
  elif [ -n "$broke" ]; then
    caught=$((caught + 1))
    echo "$what: caught ($broke)"
  else
    echo "$what: NOT caught (see $work/$name.log)"
  fi
done
restore_files
echo "mutants caught: $caught of $total"
