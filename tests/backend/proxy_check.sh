#!/usr/bin/env bash
# pictally-backend with the packaged /etc/pictally-backend.conf, behind Debian's nginx running
# the README's TLS proxy block as it is written there, both on loopback ports of their own:
#   - no development mailbox, whatever Host or request target a client names, and sign-in
#     mail refused with a clear error, since no relay is set;
#   - each client behind the proxy counts on its own, by the address nginx forwards, which a
#     client cannot forge; failed code checks also count per e-mail address.
#
#   proxy_check.sh <pictally-backend>
set -euo pipefail

server="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."
postgres="$root/backend/scripts/postgres.sh"

nginx=$(command -v nginx || true)
[ -n "$nginx" ] || [ ! -x /usr/sbin/nginx ] || nginx=/usr/sbin/nginx
if [ -z "$nginx" ]; then
  echo "SKIP: nginx is not installed (apt-get install nginx-light, as ./dev setup does)"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-proxy.XXXXXX")
server_pid=""
nginx_pid=""
cleanup() {
  for pid in "$nginx_pid" "$server_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  "$postgres" stop "$tmp/postgres" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
[ "$(id -u)" -ne 0 ] || chmod 0755 "$tmp"

fail() {
  echo "FAIL: $*" >&2
  echo "---- server log ----" >&2
  tail -30 "$tmp/server.log" >&2 || true
  echo "---- nginx log ----" >&2
  tail -20 "$tmp/nginx-error.log" >&2 || true
  exit 1
}

# A free port below Linux's ephemeral range (32768 and up), which outgoing connections hold.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "no free port" >&2
  exit 1
}

# ---- settings the server refuses outright ---------------------------------------------------
status=0
"$server" --dev-mailbox --host 0.0.0.0 --public-url https://pictally.example.org \
  >/dev/null 2>"$tmp/refused.err" || status=$?
[ "$status" -eq 2 ] && grep -q "dev-mailbox" "$tmp/refused.err" \
  || fail "a development mailbox beyond loopback was not refused (status $status)"
status=0
"$server" --dev-mailbox --smtp-host smtp.example.org >/dev/null 2>"$tmp/refused.err" || status=$?
[ "$status" -eq 2 ] && grep -q "dev-mailbox" "$tmp/refused.err" \
  || fail "a development mailbox beside a relay was not refused (status $status)"

# ---- the server, as packaged ----------------------------------------------------------------
"$postgres" start "$tmp/postgres" >/dev/null
server_port=$(free_port)
# Flags win over the file: only where it listens, keeps its data and finds its database
# differ from an installed server, and the limits are low enough to reach.
"$server" --config "$root/packaging/backend/pictally-backend.conf" --port "$server_port" \
  --data-dir "$tmp/data" --database "$("$postgres" conninfo "$tmp/postgres")" --ready-file "$tmp/ready" \
  --rate-limit-anonymous-users 3 --rate-limit-verify 3 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  [ -s "$tmp/ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended early"
  sleep 0.1
done
[ -s "$tmp/ready" ] || fail "the server did not get ready"
grep -q "no SMTP relay is set" "$tmp/server.log" || fail "the server does not say that it cannot send mail"

# ---- nginx, with the README's block ---------------------------------------------------------
proxy_port=$(free_port)
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=pictally.example.org" -days 1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1
awk '/^       server \{$/ { on = 1 } on { print } on && /^       \}$/ { exit }' "$root/README.md" \
  | sed 's/^       //' >"$tmp/readme-block.conf"
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$proxy_port ssl;|" \
  -e "s|ssl_certificate .*;|ssl_certificate $tmp/cert.pem;|" \
  -e "s|ssl_certificate_key .*;|ssl_certificate_key $tmp/key.pem;|" \
  -e "s|proxy_pass http://127.0.0.1:54321;|proxy_pass http://127.0.0.1:$server_port;|" \
  "$tmp/readme-block.conf" >"$tmp/site.conf"
for expected in "listen 127.0.0.1:$proxy_port ssl;" "proxy_pass http://127.0.0.1:$server_port;" \
  'X-Forwarded-For $proxy_add_x_forwarded_for;' "ssl_certificate_key $tmp/key.pem;"; do
  grep -qF "$expected" "$tmp/site.conf" || fail "the README's proxy block has changed: no '$expected'"
done
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
master_process off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    include $tmp/site.conf;
}
CONF
"$nginx" -e "$tmp/nginx-error.log" -p "$tmp/nginx/" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || fail "nginx ended early"
  sleep 0.1
done

key=$(sed -n 's/^publishable-key *= *//p' "$root/packaging/backend/pictally-backend.conf")
[ -n "$key" ] || key=sb_publishable_pictally_local_development_key

# call SOURCE METHOD PATH BODY [curl arguments...]: prints the status; the body lands in $tmp/body.
call() {
  local source="$1" method="$2" path="$3" body="$4"
  shift 4
  curl -sk --max-time 10 --interface "$source" --resolve "pictally.example.org:$proxy_port:127.0.0.1" \
    -o "$tmp/body" -w '%{http_code}' -X "$method" -H "apikey: $key" -H 'Content-Type: application/json' \
    ${body:+--data "$body"} "$@" "https://pictally.example.org:$proxy_port$path"
}

# ---- the development mailbox does not exist -------------------------------------------------
[ "$(call 127.0.0.1 GET /auth/v1/health '')" = 200 ] || fail "the health check does not pass the proxy"
[ "$(call 127.0.0.1 GET /_dev/mail '' -H 'Host: 127.0.0.1')" = 404 ] \
  || fail "/_dev/mail answers a loopback Host through the proxy: $(head -c 200 "$tmp/body")"
[ "$(call 127.0.0.1 GET /_dev/mail '' --request-target http://127.0.0.1/_dev/mail)" = 404 ] \
  || fail "/_dev/mail answers an absolute-form target through the proxy: $(head -c 200 "$tmp/body")"
[ "$(call 127.0.0.1 POST /auth/v1/otp '{"email":"victim@example.com"}')" = 500 ] \
  || fail "a sign-in mail without a relay did not fail: $(head -c 200 "$tmp/body")"
grep -q "no mail relay" "$tmp/body" || fail "the refusal does not say why: $(head -c 200 "$tmp/body")"
[ -z "$(ls -A "$tmp/data/mail" 2>/dev/null)" ] || fail "mail was kept in the data folder"

# ---- each client behind the proxy counts on its own -----------------------------------------
for n in 1 2 3; do
  [ "$(call 127.0.0.2 POST /auth/v1/signup '{}')" = 200 ] || fail "sign-up $n of the first client was refused"
done
[ "$(call 127.0.0.2 POST /auth/v1/signup '{}')" = 429 ] || fail "the first client's fourth sign-up was not limited"
# What a client writes into the forwarding headers itself does not make it someone else.
[ "$(call 127.0.0.2 POST /auth/v1/signup '{}' -H 'X-Forwarded-For: 10.1.2.3' -H 'X-Real-IP: 10.1.2.3')" = 429 ] \
  || fail "a forged X-Forwarded-For escaped the limit"
[ "$(call 127.0.0.3 POST /auth/v1/signup '{}')" = 200 ] \
  || fail "another client behind the proxy was limited with the first: $(head -c 200 "$tmp/body")"

# Wrong codes for one address from three clients use up that address, not the others.
wrong='{"type":"email","email":"victim@example.com","token":"000000"}'
for source in 127.0.0.4 127.0.0.5 127.0.0.6; do
  [ "$(call "$source" POST /auth/v1/verify "$wrong")" = 403 ] || fail "a wrong code from $source was not refused"
done
[ "$(call 127.0.0.7 POST /auth/v1/verify "$wrong")" = 429 ] \
  || fail "wrong codes spread over clients did not limit the address"
[ "$(call 127.0.0.7 POST /auth/v1/verify '{"type":"email","email":"other@example.com","token":"000000"}')" = 403 ] \
  || fail "a limited address locked out another: $(head -c 200 "$tmp/body")"

echo "PASS: behind nginx with the README's block, no mailbox and one count per client"
