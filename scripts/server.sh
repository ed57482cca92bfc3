#!/usr/bin/env bash
# Runs a corvane-server for a team, with its own PostgreSQL cluster:
#
#   bash scripts/server.sh <folder> [address:port]
#
# Installs the packages (scripts/setup.sh), builds corvane-server, prepares
# the database and the config in <folder> (scripts/corvane-server-setup: a
# cluster reachable only through a unix socket in that folder, a database
# "corvane" and a role "corvane" that owns only its schema "corvane", and
# <folder>/corvane-server.ini, kept if it exists), and runs the server in the
# foreground. Run as root, the server runs as the system user `corvane`
# (made if missing), the database as `postgres`. Run again to start it again;
# nothing is created twice.
# Default address: 127.0.0.1:8787 (plain ws is served on loopback only; any
# other address needs tls_certificate and tls_key in the config).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

if [ $# -lt 1 ]; then
  echo "usage: $0 <folder> [address:port]" >&2
  exit 2
fi
mkdir -p "$1"
folder="$(cd "$1" && pwd)"

bash scripts/setup.sh
bash scripts/build.sh --target corvane-server
server="$root/${BUILD_DIR:-build}/src/server/corvane-server"
bash scripts/corvane-server-setup "$folder" "${2:-127.0.0.1:8787}"

# A copy beside its data (the build folder may be out of its user's reach),
# which that user may run but not change.
install -m 755 "$server" "$folder/corvane-server"
config="$folder/corvane-server.ini"
echo "corvane-server: config $config" >&2
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u corvane -- "$folder/corvane-server" "$config"
fi
exec "$folder/corvane-server" "$config"
