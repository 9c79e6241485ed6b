#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
# Idempotent: does nothing (and no apt-get update) when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config libgtest-dev
  qt6-base-dev fonts-liberation2
  libzip-dev libdeflate-dev libisal-dev zlib1g-dev libpugixml-dev libexpat1-dev libcli11-dev
  clang-format libyaml-cpp-dev libxlsxwriter-dev python3-yaml python3-ruamel.yaml python3-xlsxwriter nlohmann-json3-dev unzip
  xvfb xauth imagemagick openbox xdotool
  adwaita-qt6 qt6ct
  desktop-file-utils appstream lintian
  pybind11-dev python3-dev python3-distributed python3-pandas
  python3-venv python3-pip python3-setuptools python3-wheel parallel
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# No recommends: they pull in a GTK file-dialog theme that tests cannot drive.
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
