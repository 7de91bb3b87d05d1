#!/usr/bin/env bash
# Every effect the picker offers, as a chain slot runs it and alone, beside its nearest open peer: nanoseconds per
# stereo sample at 96 kHz in blocks of 1024, default settings, stereo noise (bench_slot_effects, bench_peer_effects).
# The two programs run in turns, round after round, so that a busy spell of the machine falls on every figure
# alike; each figure is the minimum over the rounds. Prints a Markdown table, then what does not hold:
# a picker entry without a slot or alone figure, allocations or bad samples in a slot, an entry without a peer,
# an entry dearer in its slot than its peer.
#
#   scripts/effect-figures.sh [--rounds N] [--min-time SECONDS] [--filter REGEX] [--build] [--build-dir DIR]
#
# --build builds the two benchmarks first (flags of the configured build folder); scripts/bench.sh sets up a fresh
# machine for this (lilv and the open peers) and builds every benchmark.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
rounds=5
min_time=0.3
filter=""
build=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --min-time) min_time="$2"; shift 2 ;;
        --filter) filter="$2"; shift 2 ;;
        --build) build=1; shift ;;
        --build-dir) build_dir="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "effect-figures: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [[ $build -eq 1 ]]; then
    cmake --build "$build_dir" --target bench_slot_effects bench_peer_effects --parallel 3 >&2
fi

slot_bench="$build_dir/bench/bench_slot_effects"
peer_bench="$build_dir/bench/bench_peer_effects"
[[ -x "$slot_bench" ]] || { echo "effect-figures: $slot_bench is not built (run scripts/bench.sh)" >&2; exit 1; }
[[ -x "$peer_bench" ]] || { echo "effect-figures: $peer_bench is not built (run scripts/bench.sh)" >&2; exit 1; }

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The picker's entries as the slot benchmark lists them (it registers one pair per entry of the known list).
"$slot_bench" --benchmark_list_tests=true 2>/dev/null | sed -n 's|^slot/||p' > "$out/entries"

slot_filter="^(slot|alone)/"
peer_filter="^peer/"
if [[ -n "$filter" ]]; then
    slot_filter="^(slot|alone)/($filter)\$"
    peer_filter="^peer/($filter)\$"
fi

for ((round = 1; round <= rounds; ++round)); do
    echo "effect-figures: round $round of $rounds" >&2
    "$slot_bench" --benchmark_filter="$slot_filter" --benchmark_min_time="$min_time" \
        --benchmark_out="$out/slot_$round.json" --benchmark_out_format=json >/dev/null 2>"$out/slot_$round.log" \
        || { echo "effect-figures: the slot benchmark failed in round $round" >&2; cat "$out/slot_$round.log" >&2; exit 1; }
    "$peer_bench" --benchmark_filter="$peer_filter" --benchmark_min_time="$min_time" \
        --benchmark_out="$out/peer_$round.json" --benchmark_out_format=json >/dev/null 2>"$out/peer_$round.log" \
        || { echo "effect-figures: the peer benchmark failed in round $round" >&2; cat "$out/peer_$round.log" >&2; exit 1; }
done

python3 - "$out" "$rounds" "$filter" <<'PY'
import glob, json, math, os, re, sys

out, rounds, name_filter = sys.argv[1], int(sys.argv[2]), sys.argv[3]
entries = [e for e in open(os.path.join(out, "entries")).read().splitlines() if e]
if name_filter:
    entries = [e for e in entries if re.fullmatch(name_filter, e)]

best = {}      # benchmark name -> minimum ns per stereo sample
label = {}     # benchmark name -> its label (a peer's plug-in name)
counters = {}  # benchmark name -> counters of its last run (slot checks)
skipped = {}   # benchmark name -> the reason it could not run
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    with open(path) as f:
        for b in json.load(f).get("benchmarks", []):
            name = b["name"]
            if b.get("error_occurred"):
                skipped[name] = b.get("error_message", "skipped")
                continue
            if b.get("run_type") == "aggregate" or "per_sample" not in b:
                continue
            ns = b["per_sample"] * 1e9
            best[name] = min(ns, best.get(name, math.inf))
            label[name] = b.get("label", "")
            counters[name] = b

def figure(name):
    return f"{best[name]:.1f}" if name in best else "—"

problems = []
print(f"Nanoseconds per stereo sample, 96 kHz, blocks of 1024, default settings; minimum of {rounds} rounds.")
print("Slot: through the factory in a chain slot (own modulators running, Mix, dry alignment, meters).")
print("Alone: the same effect's own processing only.\n")
print("| Entry | Slot | Alone | Peer | Peer plug-in | Slot / peer | Own modulators (params moved) |")
print("|---|---:|---:|---:|---|---:|---|")
for entry in entries:
    slot, alone, peer = "slot/" + entry, "alone/" + entry, "peer/" + entry
    peer_name = label.get(peer, "").split(", beside")[0] if peer in best else skipped.get(peer, "no peer listed")
    ratio = f"{best[slot] / best[peer]:.2f}" if slot in best and peer in best else "—"
    mods = "—"
    if slot in counters:
        c = counters[slot]
        if "own_modulators" not in c:
            mods = "not reported"
        elif c["own_modulators"] < 0:
            mods = "not running"
            problems.append(f"{entry}: its slot does not run its own modulators")
        else:
            mods = f"{int(c['own_modulators'])} ({int(c.get('modulated_params', 0))})"
        if c.get("allocs_per_block", 0) != 0:
            problems.append(f"{entry}: {c['allocs_per_block']} allocations per block in its slot")
        if c.get("bad_samples", 0) != 0:
            problems.append(f"{entry}: {int(c['bad_samples'])} non-finite or subnormal samples in its slot's output")
    for name in (slot, alone):
        if name not in best:
            problems.append(f"{entry}: no figure for {name.split('/')[0]}" + (f" ({skipped[name]})" if name in skipped else ""))
    if peer not in best:
        problems.append(f"{entry}: no peer figure ({peer_name})")
    elif slot in best and best[slot] > best[peer]:
        problems.append(f"{entry}: dearer in its slot ({best[slot]:.1f}) than {peer_name} ({best[peer]:.1f})")
    print(f"| {entry} | {figure(slot)} | {figure(alone)} | {figure(peer)} | {peer_name} | {ratio} | {mods} |")

print()
if problems:
    print("Does not hold:")
    for p in problems:
        print(f"- {p}")
else:
    print(f"All {len(entries)} picker entries measured in their slot and alone, each at or under its peer.")
PY
