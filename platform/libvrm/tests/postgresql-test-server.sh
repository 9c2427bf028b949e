#!/bin/sh
# Starts or stops a private PostgreSQL cluster for the SQL tests.
#   postgresql-test-server.sh start DIR PASSWORD   cluster in DIR (data in DIR/data), socket in DIR
#                                                   on port 5432, no TCP; creates the user orvtest
#                                                   and the databases orvtest (UTF8), orvlatin1
#                                                   (LATIN1) and orvascii (SQL_ASCII)
#   postgresql-test-server.sh stop DIR
# DIR must not exist yet. Run as root, the server runs as the user postgres (it refuses to run
# as root) in a directory of that user, and DIR is a link to it. The server also stops, and its
# directory goes, when the program that started the script ends without stopping it (a crashed
# test).
set -u
cmd=$1
dir=$2
port=5432

bindir=
for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && bindir=$d
done
if [ -z "$bindir" ]; then
    echo "PostgreSQL server programs not found (package postgresql)" >&2
    exit 1
fi

root=0
[ "$(id -u)" = 0 ] && root=1

# Runs a server program as the user that owns the cluster.
as_owner() {
    if [ "$root" = 1 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

case "$cmd" in
start)
    password=$3
    owner=$PPID
    if [ "$root" = 1 ]; then
        pg=$(mktemp -d /tmp/orvpgXXXXXX) || exit 1
        chown postgres: "$pg" || exit 1
        ln -s "$pg" "$dir" || exit 1
    else
        pg=$dir
        mkdir -m 700 "$pg" || exit 1
    fi
    as_owner "$bindir/initdb" -D "$pg/data" -U orvadmin --auth=trust --encoding=UTF8 --locale=C -N \
        >"$pg/initdb.log" 2>&1 || {
        cat "$pg/initdb.log" >&2
        exit 1
    }
    # Only the administrator logs in without a password, and only through the private socket.
    printf 'local all orvadmin trust\nlocal all all scram-sha-256\n' >"$pg/data/pg_hba.conf" || exit 1
    [ "$root" = 1 ] && chown postgres: "$pg/data/pg_hba.conf"
    as_owner "$bindir/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 120 -s \
        -o "-c listen_addresses= -c unix_socket_directories=$pg -c port=$port -c fsync=off -c full_page_writes=off -c max_connections=60" \
        start </dev/null >/dev/null 2>&1 || {
        cat "$pg/server.log" >&2
        exit 1
    }
    # The password is a fixed test text without quotes.
    "$bindir/psql" -X -q -h "$pg" -p "$port" -U orvadmin -d postgres -v ON_ERROR_STOP=1 >/dev/null <<SQL || exit 1
CREATE ROLE orvtest LOGIN PASSWORD '$password';
CREATE DATABASE orvtest OWNER orvtest ENCODING 'UTF8' TEMPLATE template0;
CREATE DATABASE orvlatin1 OWNER orvtest ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
CREATE DATABASE orvascii OWNER orvtest ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
SQL
    (
        while kill -0 "$owner" 2>/dev/null; do sleep 1; done
        if [ -e "$pg/data/postmaster.pid" ]; then
            as_owner "$bindir/pg_ctl" -D "$pg/data" -m immediate -w -s stop >/dev/null 2>&1
            rm -rf "$pg" "$dir"
        fi
    ) </dev/null >/dev/null 2>&1 &
    ;;
stop)
    pg=$(readlink -f "$dir")
    as_owner "$bindir/pg_ctl" -D "$pg/data" -m immediate -w -t 120 -s stop >/dev/null 2>&1
    [ "$pg" != "$dir" ] && rm -rf "$pg" "$dir"
    ;;
*)
    echo "usage: $0 start DIR PASSWORD | stop DIR" >&2
    exit 2
    ;;
esac
