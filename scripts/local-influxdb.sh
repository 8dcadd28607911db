#!/usr/bin/env bash
# A local InfluxDB for the demo and the end-to-end tests: the database server
# behind nginx, which presents the version-2 write endpoint.
#
#   local-influxdb.sh start DIR [BASE_PORT]   start both servers, data under DIR
#   local-influxdb.sh stop DIR                stop the servers started for DIR
#
# Everything listens on 127.0.0.1 only: nginx on BASE_PORT (HTTP) and
# BASE_PORT+1 (HTTPS, self-signed certificate made at start), the database on
# BASE_PORT+6 (HTTP) and BASE_PORT+8 (its RPC port). BASE_PORT is 18080 unless
# given. DIR/ports.env records the ports. The write endpoint:
#   POST /api/v2/write?bucket=B&org=O  with "Authorization: Token T"
#   POST /telegraf                     writes into the database "telegraf"
# T and O are $BRIMLET_INFLUX_TOKEN (lab-token) and $BRIMLET_INFLUX_ORG (lab);
# the databases "plant" and "telegraf" are created, and those named in
# $BRIMLET_INFLUX_DATABASES (space-separated).
set -euo pipefail

command="${1:-}"
dir="${2:-}"
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start DIR [BASE_PORT] | stop DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

stop() {
  for pidfile in "$dir/nginx.pid" "$dir/influxd.pid"; do
    if [ -f "$pidfile" ]; then
      pid="$(cat "$pidfile")"
      if kill "$pid" 2>/dev/null; then
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
      fi
      rm -f "$pidfile"
    fi
  done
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
http=$base
https=$((base + 1))
influx_http=$((base + 6))
influx_rpc=$((base + 8))
token="${BRIMLET_INFLUX_TOKEN:-lab-token}"
org="${BRIMLET_INFLUX_ORG:-lab}"
stop

# Another server on one of the ports would answer in place of ours.
for port in $http $https $influx_http $influx_rpc; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port on 127.0.0.1 is in use: stop what listens there or give another BASE_PORT" >&2
    exit 1
  fi
done

mkdir -p "$dir/influxdb" "$dir/nginx" "$dir/tls"
cat > "$dir/ports.env" <<ENV
BRIMLET_INFLUX_HTTP=$http
BRIMLET_INFLUX_HTTPS=$https
BRIMLET_INFLUX_DIRECT=$influx_http
ENV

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

if [ ! -f "$dir/tls/cert.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" > /dev/null 2>&1
fi

cat > "$dir/nginx.conf" <<CONF
daemon off;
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
    ssl_certificate $dir/tls/cert.pem;
    ssl_certificate_key $dir/tls/key.pem;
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
  }
}
CONF
chmod -R a+rwX "$dir/nginx"
nginx -p "$dir/nginx" -e "$dir/nginx/error.log" -c "$dir/nginx.conf" > "$dir/nginx.log" 2>&1 &
echo $! > "$dir/nginx.pid"

for _ in $(seq 1 100); do
  kill -0 "$(cat "$dir/nginx.pid")" 2>/dev/null || break
  if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http/")" = "404" ]; then
    echo "local InfluxDB: http://127.0.0.1:$http (https on $https), data in $dir"
    exit 0
  fi
  sleep 0.1
done
echo "nginx did not start; see $dir/nginx/error.log" >&2
stop
exit 1
