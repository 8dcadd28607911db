#!/usr/bin/env bash
# A local InfluxDB for the demo and the end-to-end tests: the database server
# behind nginx, which presents the version-2 write endpoint.
#
#   local-influxdb.sh start DIR [BASE_PORT|auto]   start both servers, data under DIR
#   local-influxdb.sh stop DIR                     stop the servers started for DIR
#
# Everything listens on 127.0.0.1 only. BASE_PORT is 18080 unless given;
# "auto" takes a block of nine free ports (DIR/ports.env tells which). A given
# BASE_PORT is checked first: when anything listens on one of its ports, the
# start fails and names the port.
#   BASE_PORT     nginx, HTTP
#   BASE_PORT+1   nginx, HTTPS with a self-signed certificate
#   BASE_PORT+2   nginx, HTTPS with a certificate of the private CA (ca.pem)
#                 for localhost and 127.0.0.1
#   BASE_PORT+3   as BASE_PORT+2, and the client must show a certificate that
#                 the private CA signed (nginx answers 400 otherwise)
#   BASE_PORT+4   a forward proxy for http:// URLs of 127.0.0.1 only (other
#                 hosts and its own port get 403); each request it forwards is
#                 logged as "REQUEST-LINE STATUS" in DIR/proxy-access.log
#   BASE_PORT+5   nginx, HTTP: POST /telegraf behind basic authentication
#                 ($BRIMLET_TELEGRAF_USERNAME, plant, and
#                 $BRIMLET_TELEGRAF_PASSWORD, "s3cret pass"); 401 otherwise
#   BASE_PORT+6   the database, HTTP
#   BASE_PORT+7   nginx, HTTPS with a certificate of the private CA for
#                 another name (elsewhere.invalid): host-name checks fail
#   BASE_PORT+8   the database's RPC port
# The write endpoint on every nginx port but BASE_PORT+4 and BASE_PORT+5:
#   POST /api/v2/write?bucket=B&org=O  with "Authorization: Token T"
#   POST /telegraf                     writes into the database "telegraf"
# T and O are $BRIMLET_INFLUX_TOKEN (lab-token) and $BRIMLET_INFLUX_ORG (lab);
# the databases "plant" and "telegraf" are created, and those named in
# $BRIMLET_INFLUX_DATABASES (space-separated).
#
# TLS files under DIR/tls, made at the first start and again when they are
# about to expire (unencrypted PEM keys):
#   ca.pem, ca.key                  the private CA
#   server.pem, server.key          BASE_PORT+2 and +3, signed by the CA
#   wrong-name.pem, wrong-name.key  BASE_PORT+7, signed by the CA
#   client.pem, client.key          a client certificate the CA signed
#   other-ca.pem, other-ca.key      a second CA, which nginx does not trust
#   other-client.pem, other-client.key  a client certificate the second CA signed
#   mismatched.key                  a key that belongs to no certificate
#   cert.pem, key.pem               BASE_PORT+1, self-signed
# DIR/ports.env records the ports, the files and the Telegraf credentials as
# shell assignments.
set -euo pipefail
# shellcheck source=local-servers.sh
source "$(dirname "${BASH_SOURCE[0]}")/local-servers.sh"

command="${1:-}"
dir="${2:-}"
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start DIR [BASE_PORT|auto] | stop DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

stop() {
  stop_pidfile "$dir/nginx.pid"
  stop_pidfile "$dir/influxd.pid"
}

if [ "$command" = "stop" ]; then
  stop
  exit 0
fi
if [ "$command" != "start" ]; then
  echo "unknown command: $command" >&2
  exit 2
fi

base="${3:-18080}"
if [ "$base" = "auto" ]; then
  # Another run may take the same block between the check and the start:
  # then a block is picked again.
  for _ in 1 2 3 4 5; do
    picked="$(ports_pick 9)" || exit 1
    bash "${BASH_SOURCE[0]}" start "$dir" "$picked" && exit 0
  done
  echo "the local InfluxDB did not start on any of five blocks of free ports" >&2
  exit 1
fi
http=$base
https=$((base + 1))
https_ca=$((base + 2))
https_client_cert=$((base + 3))
proxy=$((base + 4))
telegraf_auth=$((base + 5))
influx_http=$((base + 6))
https_wrong_name=$((base + 7))
influx_rpc=$((base + 8))
token="${BRIMLET_INFLUX_TOKEN:-lab-token}"
org="${BRIMLET_INFLUX_ORG:-lab}"
telegraf_username="${BRIMLET_TELEGRAF_USERNAME:-plant}"
telegraf_password="${BRIMLET_TELEGRAF_PASSWORD:-s3cret pass}"
tls="$dir/tls"
stop

# Another server on one of the ports would answer in place of ours.
for port in $http $https $https_ca $https_client_cert $proxy $telegraf_auth $influx_http $https_wrong_name $influx_rpc; do
  if ! ports_free "$port" 1; then
    echo "port $port on 127.0.0.1 is in use: stop what listens there or give another BASE_PORT" >&2
    exit 1
  fi
done

mkdir -p "$dir/influxdb" "$dir/nginx" "$dir/tls"
cat > "$dir/ports.env" <<ENV
BRIMLET_INFLUX_HTTP=$http
BRIMLET_INFLUX_HTTPS=$https
BRIMLET_INFLUX_DIRECT=$influx_http
BRIMLET_INFLUX_HTTPS_CA=$https_ca
BRIMLET_INFLUX_HTTPS_CLIENT_CERT=$https_client_cert
BRIMLET_INFLUX_PROXY=$proxy
BRIMLET_INFLUX_TELEGRAF_AUTH=$telegraf_auth
BRIMLET_INFLUX_HTTPS_WRONG_NAME=$https_wrong_name
ENV
# Quoted for the shell that sources the file: paths and the password may hold
# spaces.
for pair in "BRIMLET_INFLUX_CA_FILE=$tls/ca.pem" "BRIMLET_INFLUX_CLIENT_CERT=$tls/client.pem" \
  "BRIMLET_INFLUX_CLIENT_KEY=$tls/client.key" "BRIMLET_INFLUX_OTHER_CA_FILE=$tls/other-ca.pem" \
  "BRIMLET_INFLUX_OTHER_CLIENT_CERT=$tls/other-client.pem" "BRIMLET_INFLUX_OTHER_CLIENT_KEY=$tls/other-client.key" \
  "BRIMLET_INFLUX_MISMATCHED_KEY=$tls/mismatched.key" "BRIMLET_INFLUX_PROXY_LOG=$dir/proxy-access.log" \
  "BRIMLET_TELEGRAF_USERNAME=$telegraf_username" "BRIMLET_TELEGRAF_PASSWORD=$telegraf_password"; do
  printf '%s=%q\n' "${pair%%=*}" "${pair#*=}" >> "$dir/ports.env"
done

cat > "$dir/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:$influx_rpc"
[meta]
  dir = "$dir/influxdb/meta"
[data]
  dir = "$dir/influxdb/data"
  wal-dir = "$dir/influxdb/wal"
  query-log-enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:$influx_http"
  log-enabled = false
[logging]
  level = "warn"
CONF
influxd -config "$dir/influxdb.conf" > "$dir/influxd.log" 2>&1 &
echo $! > "$dir/influxd.pid"

ready=""
for _ in $(seq 1 200); do
  kill -0 "$(cat "$dir/influxd.pid")" 2>/dev/null || break
  if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$influx_http/ping")" = "204" ]; then ready=1; break; fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "the database server did not start; see $dir/influxd.log" >&2
  stop
  exit 1
fi
for database in plant telegraf ${BRIMLET_INFLUX_DATABASES:-}; do
  curl -s -o /dev/null -XPOST "http://127.0.0.1:$influx_http/query" --data-urlencode "q=CREATE DATABASE \"$database\""
done

# Certificates are made once per DIR (EC keys: quick) and again when one is
# missing or the CA's expires within a day; all expire together.
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tls/$1.key"; }
authority() {  # NAME COMMON-NAME
  key "$1" &&
    openssl req -x509 -new -key "$tls/$1.key" -days 30 -subj "/CN=$2" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$tls/$1.pem"
}
signed() {  # NAME AUTHORITY COMMON-NAME EXTENSION...
  key "$1" &&
    openssl req -new -key "$tls/$1.key" -subj "/CN=$3" |
    openssl x509 -req -CA "$tls/$2.pem" -CAkey "$tls/$2.key" -set_serial "0x$(openssl rand -hex 8)" -days 30 \
      -extfile <(printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "${@:4}") \
      -out "$tls/$1.pem"
}
fresh=1
for file in cert.pem key.pem ca.pem ca.key server.pem server.key wrong-name.pem wrong-name.key client.pem \
  client.key other-ca.pem other-ca.key other-client.pem other-client.key mismatched.key; do
  [ -f "$tls/$file" ] || fresh=""
done
if [ -n "$fresh" ] && ! openssl x509 -checkend 86400 -noout -in "$tls/ca.pem" > /dev/null; then fresh=""; fi
# Each step is chained: errexit does not hold inside a command whose status
# is tested.
make_tls() {
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$tls/key.pem" -out "$tls/cert.pem" &&
    authority ca "brimlet local CA" &&
    authority other-ca "brimlet other CA" &&
    signed server ca localhost "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" &&
    signed wrong-name ca elsewhere.invalid "extendedKeyUsage=serverAuth" "subjectAltName=DNS:elsewhere.invalid" &&
    signed client ca plant-client "extendedKeyUsage=clientAuth" &&
    signed other-client other-ca plant-client "extendedKeyUsage=clientAuth" &&
    key mismatched &&
    chmod 644 "$tls"/*.pem
}
if [ -z "$fresh" ] && ! (make_tls) > "$dir/tls.log" 2>&1; then
  echo "cannot make the TLS files; see $dir/tls.log" >&2
  stop
  exit 1
fi

printf '%s:%s\n' "$telegraf_username" "$(openssl passwd -apr1 "$telegraf_password")" > "$dir/htpasswd"

# nginx's workers read the password file and the temporary files at each
# request. Started by root they would run as nobody, who cannot enter DIR when
# a folder above it is closed to others (a clone under /root or in a mktemp -d
# folder): every request that needs such a file would get 500. They run as the
# user who starts nginx instead, who reads those files anyway. Started by
# anyone else, the workers are that user already (and nginx ignores the
# directive).
workers=""
if [ "$(id -u)" -eq 0 ]; then workers="user $(id -un) $(id -gn);"; fi

# The paths of the write endpoint, served alike on several ports.
cat > "$dir/write-paths.conf" <<CONF
location = /api/v2/write {
  if (\$http_authorization != "Token $token") {
    return 401 '{"code":"unauthorized","message":"unauthorized access"}';
  }
  if (\$arg_org != "$org") {
    return 404 '{"code":"not found","message":"organization name \\"\$arg_org\\" not found"}';
  }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_pass http://database/write?db=\$arg_bucket&precision=ns;
}
location = /telegraf {
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_pass http://database/write?db=telegraf&precision=ns;
}
location / {
  return 404 '{"code":"not found","message":"path not found"}';
}
CONF

cat > "$dir/nginx.conf" <<CONF
daemon off;
$workers
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  client_max_body_size 32m;
  client_body_buffer_size 32m;
  upstream database { server 127.0.0.1:$influx_http; keepalive 8; }
  server {
    listen 127.0.0.1:$http;
    listen 127.0.0.1:$https ssl;
    ssl_certificate $tls/cert.pem;
    ssl_certificate_key $tls/key.pem;
    include $dir/write-paths.conf;
  }
  server {
    listen 127.0.0.1:$https_ca ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    include $dir/write-paths.conf;
  }
  server {
    listen 127.0.0.1:$https_client_cert ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    ssl_verify_client on;
    ssl_client_certificate $tls/ca.pem;
    include $dir/write-paths.conf;
  }
  server {
    listen 127.0.0.1:$https_wrong_name ssl;
    ssl_certificate $tls/wrong-name.pem;
    ssl_certificate_key $tls/wrong-name.key;
    include $dir/write-paths.conf;
  }
  server {
    listen 127.0.0.1:$telegraf_auth;
    location = /telegraf {
      auth_basic "telegraf";
      auth_basic_user_file $dir/htpasswd;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Authorization "";
      proxy_pass http://database/write?db=telegraf&precision=ns;
    }
    location / {
      return 404 '{"code":"not found","message":"path not found"}';
    }
  }
  # A forward proxy that reaches 127.0.0.1 only, and never itself (a request
  # to its own port would loop).
  map \$http_host \$proxy_refused {
    "127.0.0.1:$proxy" 1;
    "~^127\\.0\\.0\\.1:[0-9]+\$" 0;
    default 1;
  }
  log_format proxied '\$request \$status';
  server {
    listen 127.0.0.1:$proxy;
    location / {
      access_log $dir/proxy-access.log proxied;
      if (\$proxy_refused) {
        return 403 '{"code":"forbidden","message":"this proxy forwards to 127.0.0.1 only"}';
      }
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_pass http://\$http_host\$request_uri;
    }
  }
}
CONF
nginx -p "$dir/nginx" -e "$dir/nginx/error.log" -c "$dir/nginx.conf" > "$dir/nginx.log" 2>&1 &
echo $! > "$dir/nginx.pid"

for _ in $(seq 1 100); do
  kill -0 "$(cat "$dir/nginx.pid")" 2>/dev/null || break
  if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/")" = "404" ]; then
    echo "local InfluxDB: http://127.0.0.1:$http (https on $https), data in $dir; ports in $dir/ports.env"
    exit 0
  fi
  sleep 0.1
done
echo "nginx did not start; see $dir/nginx/error.log" >&2
stop
exit 1
