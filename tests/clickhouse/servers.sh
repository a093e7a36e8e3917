#!/usr/bin/env bash
# Starts and stops the two local ClickHouse servers that the row tests load
# into: each on free loopback ports, with a data folder and a configuration
# of its own under DIR, and both listed as the two shards of the cluster
# "zelmat_two_shards".
#
#   bash servers.sh start DIR   # DIR/ports: "PORT1 PORT2" (native protocol)
#                               # or DIR/skipped: why no server could start
#   bash servers.sh stop DIR    # stops them and removes their data
#
# `start` fails only for a bad command line: a machine without a working
# server gets DIR/skipped, so that the tests can say why they did not run.
# The servers stop by themselves after an hour should `stop` never come.
set -uo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
command=$1
dir=$2

find_server() {
  local candidate
  for candidate in "${ZELMAT_CLICKHOUSE_SERVER:-}" "$(command -v clickhouse-server 2>/dev/null)" \
                   /usr/sbin/clickhouse-server /usr/bin/clickhouse-server; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return; }
  done
}

write_config() {  # instance-dir tcp-port port1 port2
  local home=$1 port=$2
  mkdir -p "$home/data" "$home/tmp" "$home/user_files" "$home/format_schemas"
  cat > "$home/config.xml" <<EOF
<?xml version="1.0"?>
<yandex>
  <logger>
    <level>warning</level>
    <log>$home/server.log</log>
    <errorlog>$home/server.err.log</errorlog>
    <console>0</console>
  </logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$port</tcp_port>
  <path>$home/data/</path>
  <tmp_path>$home/tmp/</tmp_path>
  <user_files_path>$home/user_files/</user_files_path>
  <format_schema_path>$home/format_schemas/</format_schema_path>
  <users_config>$home/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>268435456</mark_cache_size>
  <uncompressed_cache_size>0</uncompressed_cache_size>
  <max_concurrent_queries>20</max_concurrent_queries>
  <remote_servers>
    <zelmat_two_shards>
      <shard><replica><host>127.0.0.1</host><port>$3</port></replica></shard>
      <shard><replica><host>127.0.0.1</host><port>$4</port></replica></shard>
    </zelmat_two_shards>
  </remote_servers>
</yandex>
EOF
  cat > "$home/users.xml" <<EOF
<?xml version="1.0"?>
<yandex>
  <profiles><default></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
  </users>
  <quotas><default></default></quotas>
</yandex>
EOF
}

stop_instances() {
  local pidfile pid i
  # Both shut down at once; each takes a few seconds.
  for pidfile in "$dir"/server*/pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  for pidfile in "$dir"/server*/pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    for i in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    rm -f "$pidfile"
  done
}

# Waits until the server answers; else prints why not and fails.
wait_ready() {  # client pid port
  local i
  for i in $(seq 1 300); do
    "$1" --host 127.0.0.1 --port "$3" --query 'SELECT 1' >/dev/null 2>&1 && return 0
    if ! kill -0 "$2" 2>/dev/null; then
      echo "it exited"
      return 1
    fi
    sleep 0.1
  done
  echo "it did not answer on port $3 within 30 s"
  return 1
}

start() {
  local server client attempt port1 port2 i pid why reason=""
  mkdir -p "$dir" || usage
  stop_instances  # left over from a run that never stopped them
  rm -f "$dir/ports" "$dir/skipped"
  if ! server=$(find_server); then
    echo "clickhouse-server is not installed (scripts/install-deps.sh installs it)" > "$dir/skipped"
    return 0
  fi
  if ! client=$(command -v clickhouse-client); then
    echo "clickhouse-client is not installed (scripts/install-deps.sh installs it)" > "$dir/skipped"
    return 0
  fi
  for attempt in 1 2 3 4 5; do
    port1=$(pick_port)
    port2=$(pick_port)
    [ "$port1" = "$port2" ] && continue
    for i in 1 2; do
      rm -rf "$dir/server$i"
      write_config "$dir/server$i" "$([ $i = 1 ] && echo "$port1" || echo "$port2")" "$port1" "$port2"
      # The watchdog (timeout) passes `stop`'s signal on to the server.
      setsid timeout --kill-after=10 3600 "$server" --config-file="$dir/server$i/config.xml" \
        </dev/null >"$dir/server$i/console.log" 2>&1 &
      echo $! > "$dir/server$i/pid"
    done
    reason=""
    for i in 1 2; do
      pid=$(cat "$dir/server$i/pid")
      if ! why=$(wait_ready "$client" "$pid" "$([ $i = 1 ] && echo "$port1" || echo "$port2")"); then
        reason="$server did not start ($why): $(cat "$dir/server$i/server.err.log" "$dir/server$i/console.log" \
          2>/dev/null | grep -v '^$' | tail -n 2 | tr '\n' ' ')"
      fi
    done
    if [ -z "$reason" ]; then
      echo "$port1 $port2" > "$dir/ports"
      return 0
    fi
    stop_instances
    # Another program may have taken a port between the check and the start.
    grep -q -i 'address already in use' "$dir"/server*/server.err.log 2>/dev/null || break
  done
  echo "${reason:-no free ports}" > "$dir/skipped"
  return 0
}

case $command in
  start) start ;;
  stop) stop_instances; rm -rf "$dir"/server1 "$dir"/server2 "$dir/ports" "$dir/skipped" ;;
  *) usage ;;
esac
