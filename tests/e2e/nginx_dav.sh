# Sourced: an HTTP cache for Bazel's --remote_cache, served by nginx's
# WebDAV module from a folder of its own.
#
# start_dav DIR [ACCESS_LOG]: starts nginx on a port the kernel says is
# free (tried again, up to five times, if taken since), with its store,
# configuration, logs and temporary folders under DIR; ACCESS_LOG is "off"
# unless given. Sets $port and $nginx_pid (the caller stops it); returns 1,
# with DIR/error.log saying why, when nginx never started.
start_dav() {
  local dir=$1 access_log=${2:-off} user_line= try
  mkdir -p "$dir/store"
  # As root, nginx's workers would otherwise be nobody's.
  [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
  for try in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$dir/nginx.conf" <<CONF
daemon off;
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log $access_log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/store;
    client_max_body_size 0;
    location / {
      dav_methods PUT DELETE MKCOL;
      create_full_put_path on;
    }
  }
}
CONF
    rm -f "$dir/nginx.pid"
    nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" </dev/null >>"$dir/error.log" 2>&1 &
    nginx_pid=$!
    # nginx writes its pid file once it listens; it exits if it cannot.
    while [ ! -s "$dir/nginx.pid" ] && kill -0 "$nginx_pid" 2>/dev/null; do sleep 0.05; done
    [ -s "$dir/nginx.pid" ] && return 0
    wait "$nginx_pid" || true
    nginx_pid=
  done
  port=
  return 1
}
