#!/bin/sh
# Starts or stops a private MariaDB server for the SQL tests.
#   mariadb-test-server.sh start DIR PASSWORD   data in DIR/data, socket DIR/mysql.sock, no TCP;
#                                               creates database orvtest and user orvtest
#   mariadb-test-server.sh stop DIR
# The server also stops, and DIR goes, when the program that started the script ends without
# stopping it (a crashed test).
set -u
cmd=$1
dir=$2
sock="$dir/mysql.sock"
me=$(id -un)

case "$cmd" in
start)
    password=$3
    owner=$PPID
    mkdir -p "$dir/data" "$dir/tmp" || exit 1
    # The bootstrap server keeps its temporary tables in DIR too, apart from other servers'.
    mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$me" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        exit 1
    }
    /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" --socket="$sock" --skip-networking \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" --tmpdir="$dir/tmp" --user="$me" \
        --innodb-buffer-pool-size=128M --innodb-log-file-size=64M --innodb-flush-log-at-trx-commit=2 \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_bin </dev/null >/dev/null 2>&1 &
    # Wait until it answers (at most about 60 s).
    n=0
    until mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; do
        n=$((n + 1))
        if [ "$n" -gt 300 ]; then
            cat "$dir/error.log" >&2
            exit 1
        fi
        sleep 0.2
    done
    # The password is a fixed test text without quotes.
    mariadb --no-defaults --socket="$sock" -uroot <<SQL || exit 1
CREATE DATABASE orvtest CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
CREATE USER 'orvtest'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON orvtest.* TO 'orvtest'@'localhost';
SQL
    (
        while kill -0 "$owner" 2>/dev/null; do sleep 1; done
        if [ -e "$dir/mariadbd.pid" ]; then
            mariadb-admin --no-defaults --socket="$sock" -uroot shutdown >/dev/null 2>&1
            rm -rf "$dir"
        fi
    ) </dev/null >/dev/null 2>&1 &
    ;;
stop)
    mariadb-admin --no-defaults --socket="$sock" -uroot shutdown >/dev/null 2>&1
    pid=$(cat "$dir/mariadbd.pid" 2>/dev/null)
    n=0
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
        n=$((n + 1))
        if [ "$n" -gt 300 ]; then
            kill -9 "$pid"
            break
        fi
        sleep 0.2
    done
    ;;
*)
    echo "usage: $0 start DIR PASSWORD | stop DIR" >&2
    exit 2
    ;;
esac
