#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: when every package is present it does nothing; it runs
# `apt-get update` only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev
  libcairo2-dev libfontconfig1-dev libfreetype-dev libjpeg-dev libpng-dev fonts-dejavu-core fonts-liberation
  # Right-to-left text and the shaping of joined scripts (Arabic) in the signature stamp;
  # hb-view draws the shaped reference the stamp's tests compare with.
  libharfbuzz-dev libfribidi-dev libharfbuzz-bin
  # Symbols of the dingbat fonts (Wingdings, Webdings) that printed documents use.
  fonts-symbola
  # The face most machines find for Symbol (Ghostscript brings it): the tests meet it.
  fonts-urw-base35
  libqpdf-dev qpdf poppler-utils
  # A deflate several times faster than zlib's, for PDF streams of millions of points.
  libisal-dev
  libssl-dev openssl
  libcurl4-openssl-dev
  libldap2-dev slapd ldap-utils
  qt6-base-dev libgl-dev libxcb1-dev
  xdg-utils xvfb xauth python3-aiosmtpd
  # A window manager and xprop for the window tests that read the stacking order,
  # xdotool for their mouse clicks and keys through the X server.
  openbox x11-utils xdotool
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# slapd starts a system instance when installed; the tests run their own.
if command -v service >/dev/null 2>&1; then $SUDO service slapd stop >/dev/null 2>&1 || true; fi
