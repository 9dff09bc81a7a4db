#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; a second run skips the installs.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The FTP server's end-to-end tests use clients nobody here wrote.
command -v python3 >/dev/null || need+=(python3)
command -v curl >/dev/null || need+=(curl)
# lftp speaks MLSD, MFMT and RNFR/RNTO, as current clients do.
command -v lftp >/dev/null || need+=(lftp)
# The fuzz targets: clang, and the runtimes of libFuzzer and the sanitizers,
# which Debian ships apart from clang itself.
command -v clang++ >/dev/null || need+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
# The report's HTML page is checked in a real browser, headless.
command -v chromium >/dev/null || need+=(chromium)
# The shared counters' tests run a private PostgreSQL cluster, reached from
# Wine's 32-bit odbc32 through unixODBC's i386 library and the i386 psqlODBC
# driver; setpriv (util-linux) runs the server as the postgres user when the
# tests run as root.
compgen -G "/usr/lib/postgresql/*/bin/postgres" >/dev/null || need+=(postgresql)
command -v setpriv >/dev/null || need+=(util-linux)
dpkg -s libodbc2:i386 >/dev/null 2>&1 || need+=(libodbc2:i386)
[ -f /usr/lib/i386-linux-gnu/odbc/psqlodbca.so ] || need+=(odbc-postgresql:i386)
# The same tests against a private MariaDB server (mariadb-install-db and
# mariadbd, as the mysql user when run as root) through the i386 MariaDB
# Connector/ODBC.
command -v mariadbd >/dev/null || need+=(mariadb-server)
[ -f /usr/lib/i386-linux-gnu/odbc/libmaodbc.so ] || need+=(odbc-mariadb:i386)
# tavikctl metrics is read by Prometheus's own text parser, under Debian's python3.
/usr/bin/python3 -c "import prometheus_client" 2>/dev/null || need+=(python3-prometheus-client)
# wine32 provides the 32-bit loader the DLL and host run under.
if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  need+=(wine wine32:i386)
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
