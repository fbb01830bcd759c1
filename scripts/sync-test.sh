#!/usr/bin/env bash
# The shared preference file in a folder that a real sync engine (Syncthing,
# Debian's package) syncs between two computers: two instances on this
# machine, loopback only, each with its own home, its own copy of the synced
# folder (which holds the shared file) and its own private file outside it.
# A host (tests/synchost) runs on each side, and each case checks what the
# user saved against what both computers end with:
#
#   a  both computers save different keys between two syncs: no key is lost
#      (run for more rounds than the engine keeps conflict copies)
#   b  the running host of the computer whose save lost reads every key after
#      Reload
#   c  a deletion made while the link was paused stays deleted after resume
#   d  a save that changes only the private file leaves the shared file alone
#      (same inode, same modification time)
#   e  the other computer's version lands between a save's look at the file
#      and its rename: nothing of it is lost
#
# every case with the engine's defaults (10 conflict copies kept, among
# others) and with watcher delays of 10 s (the default) and 1 s, one pair of
# engines for each delay, both pairs at once. Only the link's retry interval
# is shortened (1 s instead of 60) to keep the run short. "Between two syncs"
# is made exact by pausing the link; every wait is on the engines' own state
# (REST: the link, each folder's state and what is left to pull, the
# database's record of each file against the disk), never a fixed sleep.
#
# Usage: scripts/sync-test.sh [--report] [--not-fatal CASES] [--keep]
#                             [--delays "10 1"] [--cases abcde]
#   --report     print the figures; exit 0 even when a case fails
#   --not-fatal  these cases (for example "ce") are run and reported, but
#                their failure does not fail the run
#   --keep       keep the work folder (homes, logs, files) and say where it is
# Environment: BUILD (default build) is the build folder with tests/synchost;
# SYNC_TEST_TIMEOUT (120) and SYNC_TEST_OVERALL (900) are the seconds that one
# wait and the whole run may take.
set -euo pipefail
cd "$(dirname "$0")/.."

report_only=0
not_fatal=""
keep=0
delays="10 1"
cases="abcde"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --report) report_only=1 ;;
    --not-fatal) not_fatal=$2; shift ;;
    --keep) keep=1 ;;
    --delays) delays=$2; shift ;;
    --cases) cases=$2; shift ;;
    *) echo "sync-test: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

scripts/setup.sh --sync
build=${BUILD:-build}
if [[ ! -f $build/build.ninja && ! -f $build/Makefile ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target synchost >/dev/null
synchost=$(cd "$build" && pwd)/tests/synchost

work=$(mktemp -d "${TMPDIR:-/tmp}/sync-test.XXXXXX")
# Every process the run starts (the pairs, their engines and hosts), one a
# line, for the clean-up.
pids_file=$work/pids
started() { echo "$1" >>"$pids_file"; }
cleanup() {
  local pid
  if [[ -f $pids_file ]]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$pids_file"
  fi
  wait 2>/dev/null || true
  if [[ $keep -eq 1 ]]; then echo "sync-test: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

timeout_s=${SYNC_TEST_TIMEOUT:-120}  # the longest any one wait may take
overall_s=${SYNC_TEST_OVERALL:-900}  # and the whole run

log() { echo "sync-test: $*" >&2; }
die() { log "$*"; exit 1; }

# The folder's .stignore as the README gives it: the library's side files
# (locks, a save's temporary files, kept bytes of damaged files) stay local.
ignore_patterns=('*.lock' '.*.tmp*' '*.unreadable')

# ---- the engine ----------------------------------------------------------

declare -A home sync private gui_port listen_port apikey device_id
peer() { if [[ $1 == A ]]; then echo B; else echo A; fi; }

# api X METHOD PATH [DATA]: a call of computer X's REST API; fails on an HTTP error.
api() {
  local x=$1 method=$2 path=$3
  curl -sf --max-time 30 -X "$method" -H "X-API-Key: ${apikey[$x]}" ${4:+-d "$4"} \
    "http://127.0.0.1:${gui_port[$x]}$path"
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds; fails the run
# after $timeout_s seconds. The pause between tries only spaces the look-ups.
wait_for() {
  local what=$1 deadline=$((SECONDS + timeout_s))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || die "timed out after $timeout_s s waiting for $what"
    ((SECONDS < overall_s)) || die "the run took longer than $overall_s s (waiting for $what)"
    sleep 0.25
  done
}

# Starts both engines of a pair with watcher delay $1 s, each with its own
# home, shares the folder between them and waits for the link.
start_pair() {
  local delay=$1 x y ports
  read -r -a ports < <(python3 -c '
import socket
s = [socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
  gui_port[A]=${ports[0]} gui_port[B]=${ports[1]}
  listen_port[A]=${ports[2]} listen_port[B]=${ports[3]}
  for x in A B; do
    home[$x]=$pair_dir/$x/engine sync[$x]=$pair_dir/$x/sync private[$x]=$pair_dir/$x/private
    mkdir -p "${sync[$x]}" "${private[$x]}"
    printf '%s\n' "${ignore_patterns[@]}" >"${sync[$x]}/.stignore"
    syncthing generate --home="${home[$x]}" --no-default-folder --skip-port-probing >/dev/null 2>&1
    apikey[$x]=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    # Loopback only; no discovery, relays, NAT traversal, reporting or upgrades.
    # A link that drops while one side is paused is tried again after 1 s
    # instead of 60, to keep the run short.
    sed -i -e "s|<listenAddress>default<|<listenAddress>tcp://127.0.0.1:${listen_port[$x]}<|" \
      -e "s|<address>127.0.0.1:8384<|<address>127.0.0.1:${gui_port[$x]}<|" \
      -e "s|<apikey>[^<]*<|<apikey>${apikey[$x]}<|" \
      -e 's|<globalAnnounceEnabled>true<|<globalAnnounceEnabled>false<|' \
      -e 's|<localAnnounceEnabled>true<|<localAnnounceEnabled>false<|' \
      -e 's|<relaysEnabled>true<|<relaysEnabled>false<|' \
      -e 's|<natEnabled>true<|<natEnabled>false<|' \
      -e 's|<stunKeepaliveStartS>[0-9]*<|<stunKeepaliveStartS>0<|' \
      -e 's|<urAccepted>0<|<urAccepted>-1<|' \
      -e 's|<crashReportingEnabled>true<|<crashReportingEnabled>false<|' \
      -e 's|<autoUpgradeIntervalH>[0-9]*<|<autoUpgradeIntervalH>0<|' \
      -e 's|<startBrowser>true<|<startBrowser>false<|' \
      -e 's|<reconnectionIntervalS>[0-9]*<|<reconnectionIntervalS>1<|' "${home[$x]}/config.xml"
    HOME=$pair_dir/$x TZ=UTC STNODEFAULTFOLDER=1 STNOUPGRADE=1 \
      syncthing serve --home="${home[$x]}" --no-browser --no-restart --no-upgrade \
      --logfile="$pair_dir/$x/engine.log" >/dev/null 2>&1 &
    started $!
  done
  for x in A B; do
    wait_for "engine $x to answer" api $x GET /rest/system/ping
    device_id[$x]=$(api $x GET /rest/system/status | jq -r .myID)
  done
  # The folder through the REST API, so that every setting not given here
  # is the engine's default (10 conflict copies kept, among others).
  for x in A B; do
    y=$(peer $x)
    api $x POST /rest/config/devices "{\"deviceID\":\"${device_id[$y]}\",\"name\":\"$y\",
      \"addresses\":[\"tcp://127.0.0.1:${listen_port[$y]}\"]}" >/dev/null
    api $x POST /rest/config/folders "{\"id\":\"prefs\",\"label\":\"prefs\",
      \"path\":\"${sync[$x]}\",\"fsWatcherEnabled\":true,\"fsWatcherDelayS\":$delay,
      \"devices\":[{\"deviceID\":\"${device_id[A]}\"},{\"deviceID\":\"${device_id[B]}\"}]}" >/dev/null
  done
  for x in A B; do
    api $x GET /rest/config/folders/prefs |
      jq -e ".maxConflicts == 10 and .fsWatcherDelayS == $delay" >/dev/null ||
      die "the folder of $x does not have the settings asked for"
  done
  wait_for "the link" connected
}

connected() {
  api A GET /rest/system/connections | jq -e ".connections[\"${device_id[B]}\"].connected" &&
    api B GET /rest/system/connections | jq -e ".connections[\"${device_id[A]}\"].connected"
}
disconnected() {
  ! api A GET /rest/system/connections | jq -e '.connections[].connected' &&
    ! api B GET /rest/system/connections | jq -e '.connections[].connected'
}

# Between pause_link and resume_link the computers do not see each other's
# changes: "between two syncs".
pause_link() {
  api A POST "/rest/system/pause?device=${device_id[B]}" >/dev/null
  wait_for "the link to go down" disconnected
}
resume_link() { api A POST "/rest/system/resume?device=${device_id[B]}" >/dev/null; }

# The files of the synced folder that the engine carries, one a line.
folder_files() {
  local path name pattern
  for path in "$1"/* "$1"/.*; do
    name=${path##*/}
    [[ -e $path && $name != . && $name != .. ]] || continue
    [[ $name == .stfolder || $name == .stignore ]] && continue
    for pattern in "${ignore_patterns[@]}"; do
      # shellcheck disable=SC2053 # the pattern is a glob
      [[ $name == $pattern ]] && continue 2
    done
    echo "$name"
  done
}

# Every file name either engine knows or either disk holds.
all_names() {
  {
    folder_files "${sync[A]}"
    folder_files "${sync[B]}"
    api A GET "/rest/db/browse?folder=prefs" | jq -r '.[].name'
    api B GET "/rest/db/browse?folder=prefs" | jq -r '.[].name'
  } | sort -u
}

# The state of a file in engine X's database: its local record as "SIZE
# MTIME" (or "deleted"), then its local and its global version, split by "|".
# shellcheck disable=SC2016 # a jq program
jq_state='def ns: ((capture("\\.(?<f>[0-9]+)").f) // "") as $f
  | (sub("\\.[0-9]+"; "") | fromdateiso8601 | tostring) + "." + ($f + "000000000")[0:9];
  (.local | if . == null or .deleted then "deleted" else "\(.size) \(.modified | ns)" end)
  + "|" + (.local.version | tojson) + "|" + (.global.version | tojson)'
db_state() {
  api "$1" GET "/rest/db/file?folder=prefs&file=$2" | jq -r "$jq_state" || echo "deleted|none|none"
}
disk_record() { if [[ -f $1 ]]; then stat -c '%s %.9Y' "$1"; else echo deleted; fi; }

# Whether engine X has scanned its folder as the disk holds it now: its
# record of every file matches the file's size and modification time.
scanned() {
  local x=$1 name state
  for name in $(all_names); do
    state=$(db_state "$x" "$name")
    [[ ${state%%|*} == "$(disk_record "${sync[$x]}/$name")" ]] || return 1
  done
}

# Whether the pair is in sync: linked, both engines idle with nothing to
# pull, both folders scanned, and for every file both hold the version that
# is the global one on both sides, with the same bytes on disk.
converged() {
  local x name a b
  connected >/dev/null || return 1
  for x in A B; do
    api $x GET "/rest/db/status?folder=prefs" |
      jq -e '.state == "idle" and .needTotalItems == 0' >/dev/null || return 1
  done
  for name in $(all_names); do
    a=$(db_state A "$name")
    b=$(db_state B "$name")
    [[ ${a%%|*} == "$(disk_record "${sync[A]}/$name")" ]] || return 1
    [[ ${b%%|*} == "$(disk_record "${sync[B]}/$name")" ]] || return 1
    # local A = global A = local B = global B
    [[ ${a#*|} == "${b#*|}" && ${a#*|} == "${b##*|}|${b##*|}" ]] || return 1
    if [[ -f ${sync[A]}/$name || -f ${sync[B]}/$name ]]; then
      cmp -s "${sync[A]}/$name" "${sync[B]}/$name" || return 1
    fi
  done
}

# What both folders hold, to tell whether a step changed anything.
fingerprint() {
  local x name
  for x in A B; do
    for name in $(folder_files "${sync[$x]}"); do
      echo "$x $(stat -c '%n %i %s %.9Y' "${sync[$x]}/$name")"
    done
  done
}

# ---- the hosts -----------------------------------------------------------

declare -A host_in host_out host_pid

# host_start ID X CASE: a running host on computer X, on the shared file
# shared-CASE.json of the synced folder and a private file of its own.
host_start() {
  local id=$1 x=$2 c=$3 dir=$pair_dir/$2/hosts/$1 fd
  mkdir -p "$dir" "${private[$x]}/$c"
  mkfifo "$dir/in" "$dir/out"
  "$synchost" "${private[$x]}/$c/private.json" "${sync[$x]}/shared-$c.json" \
    <"$dir/in" >"$dir/out" 2>"$dir/err" &
  host_pid[$id]=$!
  started $!
  exec {fd}>"$dir/in"
  host_in[$id]=$fd
  exec {fd}<"$dir/out"
  host_out[$id]=$fd
}
host_send() { echo "$2" >&"${host_in[$1]}"; }
host_read() {
  local line
  read -r -t "$timeout_s" line <&"${host_out[$1]}" || die "host $1 did not answer"
  echo "$line"
}
# host ID COMMAND: runs COMMAND in the host and prints its answer.
host() {
  host_send "$1" "$2"
  host_read "$1"
}
# host_ok ID COMMAND: the same, failing the run unless the answer is ok.
host_ok() {
  local answer
  answer=$(host "$1" "$2")
  [[ $answer == ok* ]] || die "host $1, $2: $answer"
}
host_quit() {
  local answer
  answer=$(host "$1" quit)
  [[ $answer == ok ]] || die "host $1 at its end: $answer"
  local in=${host_in[$1]} out=${host_out[$1]}
  exec {in}>&- {out}<&-
  wait "${host_pid[$1]}" || die "host $1 failed"
}
# host_count ID NAME...: how many of the shared pairs SyncTest/NAME the host reads.
host_count() {
  local answer
  answer=$(host "$1" "count SyncTest ${*:2}")
  echo "${answer%% *}"
}

# Lets the engine carry every change over, then has each running host given
# take in what arrived (Reload, as on its change descriptor), one after the
# other with the engine carrying over what each wrote, until a round of that
# changes nothing on disk.
settle() {
  local round before id
  wait_for "the pair to sync" converged
  for round in 1 2 3 4 5; do
    before=$(fingerprint)
    for id in "$@"; do
      host_ok "$id" reload
      wait_for "the pair to sync after Reload" converged
    done
    [[ $(fingerprint) == "$before" ]] && return 0
  done
  die "the hosts still change the files after $round rounds of Reload"
}

# Each host given saves in turn, as a host does as it goes or at its end,
# and the pair settles after each save before the next one.
finish() {
  local id
  for id in "$@"; do
    host_ok "$id" save
    settle "$@"
  done
}

# ---- what the files hold -------------------------------------------------

# The names of SyncTest in the shared level of a preference file, one a line.
file_keys() { jq -r '."Shared for All Computers".SyncTest // {} | keys[]' "$1" 2>/dev/null || true; }
# in_file FILE NAME: whether the file's shared level holds SyncTest/NAME.
in_file() { [[ -f $1 ]] && file_keys "$1" | grep -qxF "$2"; }
# The conflict copies of shared-CASE.json in the synced folder of X.
copies_in_folder() { find "${sync[$1]}" -maxdepth 1 -name "shared-$2.sync-conflict-*" | wc -l; }
# Every conflict copy of shared-CASE.json on either computer, in the synced
# folders or wherever the library moved it.
all_copies() { find "$pair_dir"/[AB]/sync "$pair_dir"/[AB]/private -name "shared-$1.sync-conflict-*"; }

# loss CASE NAME...: the figures of what became of the names: lost (not in
# the shared file of both computers), in a conflict copy only, nowhere.
loss() {
  local c=$1 name lost=0 copy_only=0 nowhere=0 copies
  shift
  copies=$(all_copies "$c" | while read -r f; do file_keys "$f"; done | sort -u)
  for name in "$@"; do
    if in_file "${sync[A]}/shared-$c.json" "$name" && in_file "${sync[B]}/shared-$c.json" "$name"; then
      continue
    fi
    lost=$((lost + 1))
    if in_file "${sync[A]}/shared-$c.json" "$name" || in_file "${sync[B]}/shared-$c.json" "$name"; then
      continue
    fi
    if grep -qxF "$name" <<<"$copies"; then copy_only=$((copy_only + 1)); else nowhere=$((nowhere + 1)); fi
  done
  echo "$lost $copy_only $nowhere"
}

# ---- the cases -----------------------------------------------------------

# result CASE PASSED FIGURES: prints the figure line of a case.
result() {
  local verdict=PASS
  [[ $2 -eq 1 ]] || verdict=FAIL
  echo "delay ${delay}s case $1: $3 -> $verdict"
  if [[ $verdict == FAIL ]]; then echo "$1" >>"$pair_dir/failed"; fi
}

keys() { # PREFIX FROM TO
  local i
  for ((i = $2; i <= $3; i++)); do printf '%s%d ' "$1" "$i"; done
}

# save_apart HOST_A NAMES_A HOST_B NAMES_B [VALUE]: with the link paused,
# host A sets NAMES_A and saves, then host B sets NAMES_B and saves (the
# later save, whose file wins the engine's conflict); once both engines have
# scanned their folder the link resumes.
save_apart() {
  local k
  for k in $2; do host_ok "$1" "set SyncTest $k ${5:-1}"; done
  host_ok "$1" save
  for k in $4; do host_ok "$3" "set SyncTest $k ${5:-1}"; done
  host_ok "$3" save
  wait_for "both saves scanned" scanned A
  wait_for "both saves scanned" scanned B
  resume_link
}

# a: both computers save different keys between two syncs, for more rounds
# than the engine keeps conflict copies.
case_a() {
  local rounds=$1 per=3 r all=() lost copy_only nowhere
  host_start aA A a
  host_start aB B a
  for ((r = 1; r <= rounds; r++)); do
    pause_link
    save_apart aA "$(keys "a_r${r}_" 1 $per)" aB "$(keys "b_r${r}_" 1 $per)" $r
    settle aA aB
    # shellcheck disable=SC2207
    all+=($(keys "a_r${r}_" 1 $per) $(keys "b_r${r}_" 1 $per))
  done
  finish aA aB
  read -r lost copy_only nowhere < <(loss a "${all[@]}")
  local na nb copies
  na=$(host_count aA "${all[@]}")
  nb=$(host_count aB "${all[@]}")
  copies=$(copies_in_folder A a)
  host_quit aA
  host_quit aB
  result a $((lost == 0 && na == ${#all[@]} && nb == ${#all[@]} && copies == 0)) \
    "$rounds rounds, keys lost $lost of ${#all[@]} (in a conflict copy only $copy_only, nowhere $nowhere), hosts read A $na B $nb, conflict copies left $copies"
}

# b: the running host of the computer whose save lost reads every key after
# Reload (B saves later, so B's file wins the engine's conflict).
case_b() {
  local own_a own_b other_a other_b lost copy_only nowhere
  host_start bA A b
  host_start bB B b
  pause_link
  save_apart bA "$(keys b_a 1 3)" bB "$(keys b_b 1 3)"
  settle bA bB
  # shellcheck disable=SC2046
  {
    own_a=$(host_count bA $(keys b_a 1 3))
    other_a=$(host_count bA $(keys b_b 1 3))
    finish bA bB
    own_b=$(host_count bB $(keys b_b 1 3))
    other_b=$(host_count bB $(keys b_a 1 3))
    read -r lost copy_only nowhere < <(loss b $(keys b_a 1 3) $(keys b_b 1 3))
  }
  host_quit bA
  host_quit bB
  result b $((own_a + other_a + own_b + other_b == 12 && lost == 0)) \
    "after Reload host A (lost the conflict) reads its own $own_a of 3 and B's $other_a of 3; after both saved, host B reads its own $own_b of 3 and A's $other_b of 3, keys lost $lost of 6"
}

# c: a deletion made while the link was paused stays deleted: del1 is in a
# version B wrote before, del0 only in A's (B read it, but never saved since).
case_c() {
  local lost copy_only nowhere back read_a read_b d
  host_start cA A c
  host_start cB B c
  host_ok cA "set SyncTest del1 1"
  host_ok cA save
  settle cA cB
  host_ok cB "set SyncTest keep0 1"
  host_ok cB save
  settle cA cB
  host_ok cA "set SyncTest del0 1"
  host_ok cA save
  settle cA cB
  pause_link
  host_ok cA "delete SyncTest del0"
  host_ok cA "delete SyncTest del1"
  save_apart cA "$(keys c_a 0 2)" cB "$(keys c_b 0 2)"
  settle cA cB
  finish cA cB
  back=""
  for d in del0 del1; do
    in_file "${sync[A]}/shared-c.json" $d && back+=" $d in A's file"
    in_file "${sync[B]}/shared-c.json" $d && back+=" $d in B's file"
  done
  read_a=$(host_count cA del0 del1)
  read_b=$(host_count cB del0 del1)
  # shellcheck disable=SC2046
  read -r lost copy_only nowhere < <(loss c keep0 $(keys c_a 0 2) $(keys c_b 0 2))
  host_quit cA
  host_quit cB
  result c $((read_a + read_b == 0 && lost == 0)) \
    "deletions back:${back:- none}; hosts read of del0, del1: A $read_a, B $read_b; keys lost $lost of 7 (in a conflict copy only $copy_only)"
}

# d: a private-only save leaves the shared file alone, so the other
# computer's shared change wins no conflict away.
case_d() {
  local before after inode=same mtime=same lost copy_only nowhere copies
  host_start dA A d
  host_start dB B d
  host_ok dA "set SyncTest d0 1"
  host_ok dA save
  settle dA dB
  pause_link
  host_ok dA "set SyncTest d_a 1"
  host_ok dA save
  wait_for "A's save scanned" scanned A
  before=$(stat -c '%i %.9Y' "${sync[B]}/shared-d.json")
  host_ok dB "private SyncPrivate d_b 1"
  host_ok dB save
  after=$(stat -c '%i %.9Y' "${sync[B]}/shared-d.json")
  [[ ${before% *} == "${after% *}" ]] || inode=changed
  [[ ${before#* } == "${after#* }" ]] || mtime=changed
  wait_for "B's save scanned" scanned B
  resume_link
  settle dA dB
  finish dA dB
  read -r lost copy_only nowhere < <(loss d d0 d_a)
  copies=$(copies_in_folder A d)
  host_quit dA
  host_quit dB
  local kept=0
  [[ $inode == same && $mtime == same ]] && kept=1
  result d $((kept && lost == 0 && copies == 0)) \
    "B's private-only save: shared file inode $inode, mtime $mtime; keys lost $lost of 2 (in a conflict copy only $copy_only), conflict copies $copies"
}

# e: the other computer's version lands between a save's look at the file
# and its rename: the host holds its rename until the engine has delivered.
# The save itself must take that version in (its file then holds B's key);
# and in the end nothing is lost.
case_e() {
  local answer lost copy_only nowhere copies taken=no took=0
  host_start eA A e
  host_start eB B e
  host_ok eA "set SyncTest e0 1"
  host_ok eA save
  settle eA eB
  pause_link
  host_ok eB "set SyncTest e_b 1"
  host_ok eB save
  wait_for "B's save scanned" scanned B
  host_ok eA "set SyncTest e_a 1"
  host_ok eA hold
  host_send eA save
  answer=$(host_read eA)
  [[ $answer == held ]] || die "case e: A's save did not reach its rename ($answer)"
  resume_link
  wait_for "B's version delivered to A" converged
  host_send eA go
  answer=$(host_read eA)
  [[ $answer == ok ]] || die "case e: A's held save: $answer"
  in_file "${sync[A]}/shared-e.json" e_b && taken=yes took=1
  settle eA eB
  finish eA eB
  read -r lost copy_only nowhere < <(loss e e0 e_a e_b)
  copies=$(copies_in_folder A e)
  host_quit eA
  host_quit eB
  result e $((took && lost == 0 && copies == 0)) \
    "B's version delivered inside A's save: A's save took B's key in: $taken; in the end keys lost $lost of 3 (in a conflict copy only $copy_only, nowhere $nowhere), conflict copies $copies"
}

# run_pair DELAY: every case on a fresh pair of engines with that watcher delay.
run_pair() {
  delay=$1
  pair_dir=$work/delay$delay
  mkdir -p "$pair_dir"
  start_pair "$delay"
  local i c rounds
  for ((i = 0; i < ${#cases}; i++)); do
    c=${cases:i:1}
    # The cap of 10 conflict copies needs more rounds than that; with the long
    # delay two rounds show the same fault in less time.
    rounds=2
    [[ $delay -lt 10 ]] && rounds=12
    if [[ $c == a ]]; then case_a $rounds; else "case_$c"; fi
  done
}

# One pair per watcher delay, all at the same time; each prints its figure
# lines when it is done.
pairs=()
for delay in $delays; do
  run_pair "$delay" >"$work/delay$delay.out" 2>&1 &
  started $!
  pairs+=($!)
done
status=0
for pid in "${pairs[@]}"; do wait "$pid" || status=1; done
for delay in $delays; do cat "$work/delay$delay.out"; done
[[ $status -eq 0 ]] || die "a pair did not finish"
failed=$(cat "$work"/delay*/failed 2>/dev/null | sort -u | tr -d "\n" || true)  # none: no file
fatal=$(tr -d "$not_fatal" <<<"$failed")
if [[ -n $failed ]]; then
  log "cases that failed: $failed ($SECONDS s)"
  [[ $report_only -eq 1 || -z $fatal ]] || exit 1
  log "reported, not fatal (--report or --not-fatal)"
else
  log "all cases passed ($SECONDS s)"
fi
