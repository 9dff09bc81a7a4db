# Sourced by the tests that start scripts/serve.sh. Waits until serve.sh's
# output (OUT) holds COUNT "FTP server listening" lines, while serve.sh
# (PID) runs. Returns 0 when they came or the wait ran out (the caller's
# checks then say what is missing), 1 when serve.sh ended because a test
# beside this one took its port before it listened (it may try others),
# 2 when it ended otherwise.
await_listening() {
  local out=$1 pid=$2 count=$3
  for _ in $(seq 240); do
    [ "$(grep -c 'FTP server listening' "$out" 2>/dev/null)" -ge "$count" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      grep -q "tavikhost: cannot listen on 127.0.0.1:.* (error 10048)" "$out" && return 1
      return 2
    fi
    sleep 0.5
  done
  return 0
}

# start_serve PICK COUNT FOLDER [NAME=VALUE...] -- [ARGS...]: starts
# scripts/serve.sh ARGS --port PORT, with the NAME=VALUEs in its
# environment, in a session of its own (every process left in it at the
# end is one serve.sh failed to stop), its output in $work/out, on a port
# the command PICK prints, until COUNT servers listen. When a test beside
# this one takes the port first, FOLDER goes and it tries another. Sets
# port and serve_pid; fails the test when serve.sh ends otherwise.
start_serve() {
  local pick=$1 count=$2 folder=$3 attempt
  shift 3
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  for attempt in 1 2 3 4 5; do
    port=$($pick)
    env "${settings[@]}" setsid scripts/serve.sh "$@" --port "$port" >"$work/out" 2>&1 </dev/null &
    serve_pid=$!
    await_listening "$work/out" "$serve_pid" "$count" && return 0
    [ $? = 1 ] && [ "$attempt" -lt 5 ] || fail "serve.sh $* ended before its $count server(s) listened"
    serve_pid=""
    rm -rf "$folder"
  done
}
