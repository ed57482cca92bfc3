#!/usr/bin/env bash
# Runs a corvane-server for a team, with its own PostgreSQL cluster:
#
#   bash scripts/server.sh <folder> [address:port]
#
# Installs the packages (scripts/setup.sh), builds corvane-server, creates a
# PostgreSQL cluster in <folder>/pg (reachable only through a unix socket in
# that folder) and a database "corvane" in it, writes <folder>/corvane-server.ini
# (kept if it exists: edit it for TLS, SMTP and limits), and runs the server in
# the foreground. Run again to start it again; nothing is created twice.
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
listen="${2:-127.0.0.1:8787}"

bash scripts/setup.sh
bash scripts/build.sh --target corvane-server
server="$root/${BUILD_DIR:-build}/src/server/corvane-server"

bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
pg="$folder/pg"
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  # PostgreSQL does not run as root: the cluster belongs to the postgres user.
  as_owner=(runuser -u postgres --)
fi

if [ ! -f "$pg/PG_VERSION" ]; then
  mkdir -p "$pg"
  [ ${#as_owner[@]} -gt 0 ] && chown postgres:postgres "$pg"
  chmod 700 "$pg"
  # Only the socket in this folder, which only its owner can open.
  "${as_owner[@]}" "$bin/initdb" -D "$pg" -U corvane -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
  "${as_owner[@]}" tee -a "$pg/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
unix_socket_directories = '$pg'
unix_socket_permissions = 0700
CONF
fi
if ! "${as_owner[@]}" "$bin/pg_ctl" -D "$pg" status >/dev/null 2>&1; then
  "${as_owner[@]}" "$bin/pg_ctl" -D "$pg" -l "$pg/server.log" -w start >/dev/null
fi
if ! "${as_owner[@]}" "$bin/psql" -h "$pg" -U corvane -d postgres -Atc "select 1 from pg_database where datname = 'corvane'" | grep -q 1; then
  "${as_owner[@]}" "$bin/createdb" -h "$pg" -U corvane corvane
fi

config="$folder/corvane-server.ini"
if [ ! -f "$config" ]; then
  umask 077
  cat >"$config" <<CONF
; corvane-server settings (see src/server/server_config.h for every key).
[server]
listen = $listen
; For any address other than 127.0.0.1 / ::1, serve wss with:
; tls_certificate = /etc/corvane/fullchain.pem
; tls_key = /etc/corvane/privkey.pem
workers = 4

[database]
conninfo = host=$pg user=corvane dbname=corvane

[smtp]
; Password reset mail. Leave host empty to send none.
host =
port = 587
user =
password =
from = Corvane <no-reply@example.org>
; A mail server that does not finish within this is given up on.
timeout_secs = 60

[limits]
frame_bytes = 16777216
document_bytes = 1048576
listens_per_connection = 1000
connections = 2000
cache_bytes = 134217728
CONF
fi

# The socket folder is the postgres user's; the server runs as that user too,
# from a copy beside its data (the build folder may be out of its reach), and
# reads the config (private to its owner) as that user.
[ ${#as_owner[@]} -gt 0 ] && chown postgres:postgres "$config"
install -m 755 "$server" "$folder/corvane-server"
echo "corvane-server: config $config, database in $pg" >&2
exec "${as_owner[@]}" "$folder/corvane-server" "$config"
