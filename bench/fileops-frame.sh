# The frame of the file-operation benchmarks, sourced by bench/fileops-compare.sh and
# bench/fileops-many.sh: timed pairs of runs (ours and a tool's, alternately) and a table row
# per comparison with the median ratio and its goal.
#
# The sourcing script sets PAIRS (pairs of runs per comparison) and ROWS (its rows, by name);
# ONLY from the environment picks some of them.

# seconds CMD...: wall time of one run; "nan" when the command failed.
seconds() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.3f" % (time.monotonic() - start) if rc == 0 else "nan")
PY
}
median() { printf "%s\n" "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a == a + 0) printf "%.2f", a / b; else print "nan" }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

ONLY=${ONLY:-$ROWS}
for r in $ONLY; do
    case " $ROWS " in *" $r "*) ;; *) echo "unknown row $r (rows: $ROWS)" >&2; exit 2 ;; esac
done
wanted() { case " $ONLY " in *" $1 "*) return 0 ;; esac; return 1; }

# pair NAME PREPARE "OURS" "TOOL": PAIRS pairs of runs of the two commands (strings for sh -c),
# PREPARE (a shell function) before each run; the medians, the median of the ratios and the
# load averages seen.
declare -A ours tool rat loads
pair() {
    local name=$1 prepare=$2 a=$3 b=$4
    wanted "$name" || return 0
    local ta=() tb=() tr=() ls=()
    for i in $(seq "$PAIRS"); do
        local x y
        ls+=("$(load)")
        if [ $((i % 2)) -eq 1 ]; then
            $prepare; sync; x=$(seconds sh -c "$a")
            $prepare; sync; y=$(seconds sh -c "$b")
        else
            $prepare; sync; y=$(seconds sh -c "$b")
            $prepare; sync; x=$(seconds sh -c "$a")
        fi
        ta+=("$x"); tb+=("$y"); tr+=("$(ratio "$x" "$y")")
    done
    ls+=("$(load)")
    ours[$name]=$(median "${ta[@]}")
    tool[$name]=$(median "${tb[@]}")
    rat[$name]=$(median "${tr[@]}")
    loads[$name]=$(printf "%s " "${ls[@]}")
}

# header; row NAME TEXT GOAL: the goal is the highest ratio that passes ("-" for none)
header() { printf "%-40s %8s %8s %6s  %-16s %s\n" operation "ours s" "tool s" ratio goal "load averages"; }
row() {
    wanted "$1" || return 0
    local verdict="-"
    if [ "$3" != "-" ]; then
        verdict=$(awk -v r="${rat[$1]}" -v g="$3" 'BEGIN { if (r == r + 0 && r <= g) print "met"; else print "NOT met" }')
        verdict="$verdict (<= $3)"
    fi
    printf "%-40s %8s %8s %6s  %-16s %s\n" "$2" "${ours[$1]}" "${tool[$1]}" "${rat[$1]}" "$verdict" "${loads[$1]}"
}
