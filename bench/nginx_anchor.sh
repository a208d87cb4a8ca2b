# Sourced by the benchmark scripts: nginx answering a fixed reply, the anchor an
# HTTP listener is measured against.
#   write_nginx_conf FOLDER REPLY_FILE HTTP_PORT [HTTPS_PORT CERT KEY]
# writes FOLDER/nginx.conf (one worker, no access log, everything kept in FOLDER;
# with HTTPS_PORT also TLS 1.2 with the ECDHE AEAD suites). Start it with
#   nginx -c FOLDER/nginx.conf -p FOLDER
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

write_nginx_conf() {
  local folder=$1 replyFile=$2 httpPort=$3 httpsPort=${4:-} cert=${5:-} key=${6:-}
  local reply tls=""
  mkdir -p "$folder"
  reply=$(tr -d "'\r\n" <"$replyFile")
  if [ -n "$httpsPort" ]; then
    tls="listen 127.0.0.1:$httpsPort ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2;
    ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;"
  fi
  cat >"$folder/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  server {
    listen 127.0.0.1:$httpPort;
    $tls
    location / { default_type "text/xml; charset=utf-8"; return 200 '$reply'; }
  }
}
CONF
}
