#!/usr/bin/env bash
# Installs the Debian 12 packages Corvane needs to build, test and run.
# Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qtquick-dialogs qml6-module-qtcore qml6-module-qt-labs-folderlistmodel
  libsodium-dev nlohmann-json3-dev libsqlite3-dev
  libpq-dev postgresql
  xvfb xauth libgl1-mesa-dri fonts-roboto fonts-material-design-icons-iconfont imagemagick time
  poppler-utils openssl
  dbus-daemon
)

# `setup.sh fuzz` adds what the libFuzzer targets need (fuzz/run); the app
# and its tests build without them.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
