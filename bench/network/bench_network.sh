#!/usr/bin/env bash
# Loading the wash list over a link with a chosen round trip, beside its bound.
#
# Two network namespaces of its own, joined by a TUN device in each and
# bench_network_forwarder, which holds every packet for half the round trip
# (these kernels lack the netem qdisc). plivora-service runs in one, the real
# data window (bench_network_client) in the other. For each list size and
# round trip it times:
#   - the loader at ZeilenJeAbruf=1000 (and 5000 with --with-5000);
#   - its bounds: as many bytes as its chunk replies hold as text, and as
#     many as they took on the wire (gzip), each fetched as one HTTPS response
#     over one TLS connection by the same channel;
#   - the ten-row protocol (ZeilenJeAbruf unset), with its own bound. At long
#     round trips 100 000 rows take many minutes this way, so it runs for
#     15 000 rows only unless --ten-row-all is given.
# Prints medians of --rounds runs and their ratios, with the window thread's
# CPU time and the service's time for the chunk requests. Its processes run at
# real-time priority (the forwarder above the others), so that other work on
# the machine disturbs the link and the timing less; --no-priority leaves them be.
# Needs root; removes its namespaces, processes and files on exit, also after
# Ctrl+C or an error.
#
#   sudo bench/network/bench_network.sh [--build DIR] [--rounds N] [--rtts "2 10 30 60"]
#        [--sizes "15000 100000"] [--with-5000] [--ten-row-all] [--no-ten-row] [--no-priority]
#        [--service-option OPTION]...   (passed on to plivora-service, e.g. --no-chunk-ahead)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$here/../../build
rounds=3
rtts="2 10 30 60"
sizes="15000 100000"
with5000=0
tenRow=some
priority=1
serviceOptions=()

while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --rtts) rtts=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --with-5000) with5000=1; shift ;;
    --ten-row-all) tenRow=all; shift ;;
    --no-ten-row) tenRow=none; shift ;;
    --no-priority) priority=0; shift ;;
    --service-option) serviceOptions+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench_network.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "bench_network.sh: --rounds takes a whole number from 1" >&2; exit 2; }

if [[ $(id -u) != 0 ]]; then
  echo "bench_network.sh needs root: it makes network namespaces and TUN devices. Run it with sudo." >&2
  exit 1
fi
service=$build/src/service/plivora-service
forwarder=$build/bench/network/bench_network_forwarder
boundServer=$build/bench/network/bench_network_bound_server
client=$build/bench/network/bench_network_client
for program in "$service" "$forwarder" "$boundServer" "$client"; do
  [[ -x $program ]] || { echo "bench_network.sh: $program is missing: build the target bench_network_client and its neighbours" >&2; exit 1; }
done
command -v ip >/dev/null || { echo "bench_network.sh: the ip command (iproute2) is missing" >&2; exit 1; }

# Names no other run on this machine uses; addresses only inside them.
tag=$$-$RANDOM
nsServer=plv-srv-$tag
nsClient=plv-cli-$tag
device=plvlink
addrServer=10.77.0.1
addrClient=10.77.0.2
work=$(mktemp -d /tmp/bench_network.XXXXXX)
pids=()

child=
cleanup() {
  local pid
  [[ -z $child ]] || kill "$child" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$nsServer" 2>/dev/null || true
  ip netns del "$nsClient" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "bench_network.sh: interrupted" >&2; exit 130' INT TERM

stopProcess() { # pid
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${pids[@]}"; do
    [[ $pid == "$1" ]] || kept+=("$pid")
  done
  pids=("${kept[@]}")
}

waitForLine() { # file pattern what
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench_network.sh: $3 did not start:" >&2
  cat "$1" "$1.err" >&2 2>/dev/null || true
  exit 1
}

# The value of NAME in a line of name=value pairs.
field() { # line name
  sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"
}

median() { # values...
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

ip netns add "$nsServer"
ip netns add "$nsClient"
for side in server client; do
  ns=$nsServer address=$addrServer
  [[ $side == client ]] && ns=$nsClient address=$addrClient
  ip -n "$ns" link set lo up
  ip -n "$ns" tuntap add dev "$device" mode tun
  ip -n "$ns" addr add "$address/24" dev "$device"
  ip -n "$ns" link set "$device" up
done

# Real-time priority, not nice: other users' work may sit in cgroups of their
# own, where a nice value does not reach. The programs block far more than
# they compute, and the kernel keeps 5 % of every second for everyone else.
elevated=()
realtime=()
if ((priority)); then
  elevated=(chrt -f 5)
  realtime=(chrt -f 10)
fi

servicePort=8443
boundPort=9443
# Runs a client command in the client's namespace and sets `line` to what it
# printed. In the background with a wait, so that a signal ends it at once.
runClient() { # arguments...
  ip netns exec "$nsClient" "$@" >"$work/client.out" 2>"$work/client.err" &
  child=$!
  wait "$child" || { echo "bench_network.sh: $* failed:" >&2; cat "$work/client.err" >&2; exit 1; }
  child=
  line=$(<"$work/client.out")
}
# One load of the wash list (sheet 2): `line` gets the client's line with the
# requests, body bytes and time the service logged for it added.
loadOnce() { # rowsPerRequest
  local before requests bytes micros
  before=$(wc -l <"$work/service.log")
  runClient "${elevated[@]}" "$client" load "$addrServer" "$servicePort" 2 "$1"
  read -r requests bytes micros < <(tail -n +"$((before + 1))" "$work/service.log" \
    | awk '$4 ~ /Chunk$/ {n++; b += $6; t += $7} END {print n + 0, b + 0, t + 0}')
  line+=" requests=$requests bytes=$bytes service_s=$(awk -v t="$micros" 'BEGIN {printf "%.3f", t / 1e6}')"
}
boundOnce() { # bytes
  runClient "${elevated[@]}" "$client" fetch "$addrServer" "$boundPort" "$1"
}

declare -A text # "<size> <rows per request>" -> bytes of the replies as text
declare -A result # "<size> <rtt> <what>" -> medians and counts, as name=value pairs
for size in $sizes; do
  db=$work/washes-$size.db
  "$service" --init-demo --db "$db" --washes "$size" >"$work/init.log" 2>&1 \
    || { cat "$work/init.log" >&2; exit 1; }
  : >"$work/service.log"
  ip netns exec "$nsServer" "${elevated[@]}" "$service" --db "$db" --host "$addrServer" --port "$servicePort" \
    --max-chunk-rows 5000 "${serviceOptions[@]}" >"$work/service.log" 2>"$work/service.log.err" &
  pids+=($!)
  servicePid=$!
  waitForLine "$work/service.log" "^listening on" "plivora-service"
  ip netns exec "$nsServer" "${elevated[@]}" "$boundServer" "$addrServer" "$boundPort" "$db.crt" "$db.key" \
    >"$work/bound.log" 2>"$work/bound.log.err" &
  pids+=($!)
  boundPid=$!
  waitForLine "$work/bound.log" "^listening on" "bench_network_bound_server"

  configs="1000"
  ((with5000)) && configs+=" 5000"
  if [[ $tenRow == all || ($tenRow == some && $size -le 15000) ]]; then
    configs+=" 10"
  fi
  for rtt in $rtts; do
    "${realtime[@]}" "$forwarder" "$nsServer" "$nsClient" "$device" "$rtt" >"$work/forwarder.log" 2>&1 &
    pids+=($!)
    forwarderPid=$!
    waitForLine "$work/forwarder.log" "^forwarding" "bench_network_forwarder"
    for config in $configs; do
      # The replies' text does not depend on the round trip: counted once.
      if [[ -z ${text["$size $config"]:-} ]]; then
        runClient "$client" textbytes "$addrServer" "$servicePort" "$config"
        text["$size $config"]=$(field "$line" bytes)
      fi
      textBytes=${text["$size $config"]}
      loads=() cpus=() services=() textBounds=() wireBounds=() probes=() lates=() line=
      for ((round = 1; round <= rounds; round++)); do
        loadOnce "$config"
        loaded=$line
        rows=$(field "$loaded" rows)
        [[ $rows == "$size" ]] || { echo "bench_network.sh: read $rows rows of $size: $loaded" >&2; exit 1; }
        boundOnce "$textBytes"
        textBound=$line
        wireBound=$textBound
        if [[ $(field "$loaded" bytes) != "$textBytes" ]]; then
          boundOnce "$(field "$loaded" bytes)"
          wireBound=$line
        fi
        line=$loaded
        loads+=("$(field "$line" seconds)")
        cpus+=("$(field "$line" ui_cpu_s)")
        services+=("$(field "$line" service_s)")
        lates+=("$(field "$line" late_ms)")
        textBounds+=("$(field "$textBound" seconds)")
        wireBounds+=("$(field "$wireBound" seconds)")
        probes+=("$(field "$textBound" probe_ms)")
        echo "  $size rows, RTT $rtt ms, ZeilenJeAbruf $config, round $round: $line; text bound $textBound; wire bound $wireBound" >&2
      done
      result["$size $rtt $config"]="load=$(median "${loads[@]}") cpu=$(median "${cpus[@]}") service=$(median "${services[@]}") textbound=$(median "${textBounds[@]}") wirebound=$(median "${wireBounds[@]}") probe=$(median "${probes[@]}") late=$(median "${lates[@]}") requests=$(field "$line" requests) bytes=$(field "$line" bytes) text=$textBytes"
    done
    stopProcess "$forwarderPid"
  done
  stopProcess "$boundPid"
  stopProcess "$servicePid"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1fx", a / b}'; }
echo
echo "Wash list over a link of the given round trip (TUN pair, bench_network_forwarder), medians of $rounds rounds."
echo "load: the data window at LadeIntervall=0 from the first chunk request to the end row; ui_cpu: its thread's"
echo "CPU time (start-up and counts included); service: the service's time for the chunk requests."
echo "bound: the replies' bytes as text, and as sent (gzip), fetched as one HTTPS response over one TLS"
echo "connection by the same channel; probe: one small GET on that connection (the link's round trip)."
printf '%-7s %-4s %-6s %-10s %8s %9s %9s %8s %7s %7s %8s %7s %8s %7s %7s\n' rows RTT probe Zeilen requests \
  text_B wire_B load_s cpu_s srv_s bound_t ratio_t bound_w ratio_w late_ms
for size in $sizes; do
  for rtt in $rtts; do
    for config in 1000 5000 10; do
      entry=${result["$size $rtt $config"]:-}
      [[ -n $entry ]] || continue
      load=$(field "$entry" load)
      label=$config
      [[ $config == 10 ]] && label="unset(10)"
      printf '%-7s %-4s %-6s %-10s %8s %9s %9s %8.3f %7s %7s %8.3f %7s %8.3f %7s %7s\n' "$size" "$rtt" \
        "$(field "$entry" probe)" "$label" "$(field "$entry" requests)" "$(field "$entry" text)" \
        "$(field "$entry" bytes)" "$load" "$(field "$entry" cpu)" "$(field "$entry" service)" \
        "$(field "$entry" textbound)" "$(ratio "$load" "$(field "$entry" textbound)")" \
        "$(field "$entry" wirebound)" "$(ratio "$load" "$(field "$entry" wirebound)")" "$(field "$entry" late)"
    done
  done
done
