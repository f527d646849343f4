#!/usr/bin/env bash
# run-in-locale.sh LOCALE PROGRAM [ARGS...]
# Runs a test program (and the programs it starts) under LANG=LOCALE with no other locale
# variables set. Exit code 77 (a skip for CTest) when the locale is not generated on this machine;
# scripts/setup generates the ones the tests use.
set -u
wanted=$1
shift
normal=$(printf '%s' "$wanted" | sed -E 's/\.UTF-8$/.utf8/; s/\.GBK$/.gbk/')
if ! locale -a 2>/dev/null | grep -qx "$normal"; then
  echo "locale $wanted is not generated here (scripts/setup generates it); skipped"
  exit 77
fi
unset LC_ALL LC_NUMERIC LC_CTYPE LC_MESSAGES LANGUAGE
export LANG=$wanted
exec "$@"
