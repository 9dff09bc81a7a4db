#!/usr/bin/env bash
# Runs tavikctl against the main job: the settings, the counters (the
# registry of the Wine prefix build/serve/wine) and the activity log of
# scripts/serve.sh, whether the server runs or not. It only joins the
# server's Wine, never stops it, and keeps Wine's own messages and the CRs
# of Windows line ends off the terminal; the exit code is tavikctl's.
#   scripts/ctl.sh status [--json]
#   scripts/ctl.sh metrics [--textfile FOLDER]
#   scripts/ctl.sh check
#   scripts/ctl.sh report --html build/serve/report.html
#   scripts/ctl.sh rotate-log [NEWNAME]
# Paths on the command line count from the current folder, as usual, and
# the paths tavikctl prints on Wine's Z: drive come back as the Unix paths
# they name, inside the JSON strings of --json too (the JSON stays valid).
# A text of the settings file that holds a Z:\ path is shown so as well.
# With --server N (or TAVIK_SERVER=N), the same for server N of
# scripts/serve.sh --farm, whose database the DSN of build/serve-farm/odbc
# names.
#   scripts/ctl.sh --server 2 status
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
server="${TAVIK_SERVER:-}"
case "${1:-}" in
  --server) server="${2:-}"; shift 2 || shift ;;
  --server=*) server="${1#--server=}"; shift ;;
esac
if [ -n "$server" ]; then
  case "$server" in
    1 | 2) ;;
    *) echo "ctl.sh: --server takes 1 or 2, the servers of scripts/serve.sh --farm, not \"$server\"" >&2; exit 2 ;;
  esac
  farm="${TAVIK_SERVE_FARM_DIR:-$(pwd)/build/serve-farm}"
  state="$farm/server$server"
  export ODBCSYSINI="$farm/odbc" ODBCINI="$farm/odbc/odbc.ini"
  first_run="scripts/serve.sh --farm"
else
  state="$(pwd)/build/serve"
  first_run="scripts/serve.sh"
fi
tool="$state/tavikctl.exe"

if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'USAGE'
usage: scripts/ctl.sh [--server N] COMMAND [OPTION...]

Runs tavikctl against the main job of scripts/serve.sh: its settings file,
its counters and its activity log, whether the server runs or not. Paths
count from the current folder; the paths tavikctl prints come back as Unix
paths. report reads the main job's log unless you name another.

  --server N   server N (1 or 2) of scripts/serve.sh --farm instead; also
               TAVIK_SERVER=N
  -h, --help   this text, then tavikctl's own (its commands and options)

USAGE
  [ -f "$tool" ] && [ -d "$state/wine" ] || exit 0
fi

if [ ! -f "$tool" ] || [ ! -d "$state/wine" ]; then
  echo "ctl.sh: run $first_run once first: it builds tavikctl and makes the Wine prefix that holds the counters" >&2
  exit 2
fi

# A Unix path as Wine's Z: drive names it, from the user's current folder.
windows_path() {
  local path=$1
  [ "${path#/}" != "$path" ] || path="$here/$path"
  path=$(realpath -m -- "$path")
  printf 'Z:%s' "${path//\//\\}"
}

# The options that take a path (metrics' --textfile a folder), and the words that are one: check's
# settings file and report's log file. Dates pass as they are.
has_log=""
args=()
command=""
expect=""
positional=""
for arg in "$@"; do
  if [ -n "$expect" ]; then
    [ "$expect" = path ] && args+=("$(windows_path "$arg")") || args+=("$arg")
    expect=""
    continue
  fi
  case "$arg" in
    --dll | --ini | --csv | --html | --log | --textfile) expect=path; args+=("$arg"); [ "$arg" = --log ] && has_log=1 ;;
    --dll=* | --ini=* | --csv=* | --html=* | --log=* | --textfile=*)
      args+=("${arg%%=*}=$(windows_path "${arg#*=}")")
      case "$arg" in --log=*) has_log=1 ;; esac
      ;;
    --day | --from | --to) expect=value; args+=("$arg") ;;
    -*) args+=("$arg") ;;
    *)
      if [ -z "$command" ]; then
        command=$arg
        args+=("$arg")
      elif [ "$command" = check ] || [ "$command" = report ]; then
        args+=("$(windows_path "$arg")")
        positional=1
      else
        args+=("$arg")
      fi
      ;;
  esac
done

export WINEPREFIX="$state/wine" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
json=""
for arg in "$@"; do [ "$arg" = --json ] && json=1; done
# Z: is the folder Wine maps it to, normally /; without one nothing is
# translated.
z_root=$(readlink -f -- "$WINEPREFIX/dosdevices/z:" 2>/dev/null) || z_root=""
# Drops the lines that Wine itself prints, never tavikctl, and the CRs of
# line ends. An unquoted path runs to the end of the line (it may hold
# spaces), a quote, or the next drive path. In JSON only a string that is a
# whole Z: path changes, its escaped backslashes becoming slashes.
clean() {
  TAVIK_Z_ROOT=$z_root TAVIK_JSON=$1 perl -ne '
    BEGIN {
      $| = 1;
      $root = $ENV{TAVIK_Z_ROOT};
      $root = "" if $root eq "/";
      ($json_root = $root) =~ s/(["\\])/\\$1/g;
    }
    s/\r+$//;
    next if /^(?:[0-9a-f]{4}:(?:err|fixme|warn|trace):|wine: |wineserver: |Could not find Wine Gecko|Application tried to create a window)/;
    if ($ENV{TAVIK_Z_ROOT} ne "") {
      if ($ENV{TAVIK_JSON}) {
        s{"[Zz]:(\\\\(?:[^"\\]|\\.)*)"}{
          my $path = $1;
          $path =~ s{\\(.)}{$1 eq "\\" ? "/" : "\\$1"}ge;
          "\"$json_root$path\"";
        }ge;
      } else {
        s{(?<![\w:\\])[Zz]:(\\(?:(?![A-Za-z]:\\)[^"\n])*)}{
          (my $path = $1) =~ tr{\\}{/};
          "$root$path";
        }ge;
      }
    }
    print;
  ' || true
}

# From the server's folder, as the hook sees it: a relative LogFile counts
# from there.
cd "$state"
# The server opens a relative LogFile from this folder, which tavikctl
# cannot know: the report reads the log the server writes, as the hook's
# own read of the settings names it.
if { [ "$command" = report ] && [ -z "$positional" ]; } || { [ "$command" = rotate-log ] && [ -z "$has_log" ]; }; then
  log=$(wine "$tool" check </dev/null 2>/dev/null | sed -n 's/\r$//; s/^  LogFile = "\(.*\)"  (.*$/\1/p' | head -1)
  # Named from the server's folder in full, so that the report says which
  # file it read.
  case "$log" in
    "" | [A-Za-z]:* | \\*) ;;
    *) log=$(windows_path "$state/${log//\\//}") ;;
  esac
  # After rotate-log the log has no line until the server's next event:
  # the report reads the newest rotated log then, and says so.
  if [ "$command" = report ] && [ -n "$log" ]; then
    z=$(readlink -f -- "$WINEPREFIX/dosdevices/z:" 2>/dev/null) || z=""
    case "$log" in [Zz]:*) unix="${z%/}${log:2}"; unix="${unix//\\//}" ;; *) unix="" ;; esac
    if [ -n "$unix" ] && [ ! -e "$unix" ]; then
      name="${unix##*/}"
      stem="${name%.*}"
      [ "$stem" != "" ] && [ "$stem" != "$name" ] && ext=".${name##*.}" || { stem="$name"; ext=""; }
      newest=$(ls -1t -- "${unix%/*}/$stem"-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]*"$ext" \
        2>/dev/null | head -1) || newest=""
      if [ -n "$newest" ]; then
        echo "ctl.sh: $unix has no line since rotate-log moved it; reading the newest rotated log, $newest" >&2
        log=$(windows_path "$newest")
      fi
    fi
  fi
  if [ -n "$log" ]; then
    [ "$command" = report ] && args+=("$log") || args+=(--log "$log")
  fi
fi
exec 3> >(clean "" >&2)
errors=$!
set +e
wine "$tool" "${args[@]}" </dev/null 2>&3 | clean "$json"
status=${PIPESTATUS[0]}
exec 3>&-
wait "$errors"  # the last of stderr reaches the terminal before the prompt
exit "$status"
