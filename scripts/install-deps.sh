#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, if
# any is missing: compilers and libraries, the local InfluxDB (the database
# server and nginx), VictoriaMetrics, and jq for the demo's table. Needs root
# (or sudo) when something must be installed. Installing the servers does
# not start them here: the scripts start their own instances on ports of
# their own.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils dpkg-dev
  libcurl4-openssl-dev zlib1g-dev libdeflate-dev rapidjson-dev libcli11-dev
  libgtest-dev libgmock-dev librapidcheck-dev libbenchmark-dev libcpp-httplib-dev libssl-dev libbrotli-dev openssl
  clang-format
  influxdb influxdb-client nginx-light curl jq
  victoria-metrics prometheus-node-exporter
  clang libclang-rt-14-dev
  golang-go golang-github-influxdb-influxdb-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
# Keep package scripts from starting system services (nginx on port 80, the
# databases on 8086 and 8428): the project never uses them.
policy=/usr/sbin/policy-rc.d
added_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" > /dev/null
  $sudo chmod +x "$policy"
  added_policy=1
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ -n "$added_policy" ]; then $sudo rm -f "$policy"; fi
