#!/usr/bin/env bash
# Keeps the walls of the house. Fails (exit 1, one line per offence) when
#  - a file includes a folder on a higher floor, or a sibling folder of its
#    own floor (two folders of one floor never include each other);
#  - a header of the operating system, or the C++ wrapper of one (<csignal>
#    for <signal.h>), is included outside platform/;
#  - a toolkit header (Qt) is included outside ui/qt/;
#  - clang-format with the project's .clang-format would change a file
#    (skipped with a note when clang-format is not installed).
# Tests, benchmarks and fuzz harnesses may include anything.
#
#   check-layers.sh [--no-format] [ROOT]
# ROOT (default: the repository) is checked; outside a git work tree every
# .cpp and .h under it is. --no-format leaves out the clang-format check.
set -uo pipefail
format=1
if [[ "${1:-}" == --no-format ]]; then
  format=0
  shift
fi
cd "${1:-$(dirname "$0")/..}" || exit 2

# Floor of each folder, lowest first. A folder of the same floor is a
# sibling. corba/ holds what both ends of the CORBA transport share (the
# generated stubs, the SSL context). appserver/ is a tower of its own on
# common/, corba/ and platform/. Every program's entry and wiring is under
# programs/, which may include every floor; appserver/ only from the
# appserver program's own folder.
floor_of() {
  case "$1" in
    platform) echo 0 ;;
    common | corba) echo 1 ;;
    launch) echo 2 ;;
    jobs) echo 3 ;;
    settings | ui) echo 4 ;;
    server) echo 5 ;;
    engine) echo 6 ;;
    updater) echo 7 ;;
    *) echo "" ;;
  esac
}

# The folder a file belongs to, for the rules: its first path component.
owner_of() {
  echo "${1%%/*}"
}

# What a file in a folder outside the floors may include.
may_include() {
  local owner=$1 target=$2 file=$3
  case "$owner" in
    tests | bench | fuzz) return 0 ;;
    programs) [[ "$target" != appserver || "$file" == programs/appserver/* ]] ;;
    appserver) [[ "$target" == appserver || "$target" == common || "$target" == corba ||
      "$target" == platform ]] ;;
    *) return 1 ;;
  esac
}

system_headers='^(unistd|fcntl|dirent|dlfcn|poll|pthread|spawn|signal|setjmp|termios|pwd|grp|sched|syslog|netdb|errno|windows)\.h$|^(sys|netinet|arpa|linux)/'
# A header of the system, or the C++ wrapper of one (<cNAME> for <NAME.h>).
is_system_header() {
  [[ "$1" =~ $system_headers ]] && return 0
  [[ "$1" =~ ^c([a-z]+)$ && "${BASH_REMATCH[1]}.h" =~ $system_headers ]]
}

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build')
else
  files=$(find . -name build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's#^\./##')
fi
current=""
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  text=${rest#*:}
  if [[ "$file" != "$current" ]]; then
    current=$file
    owner=$(owner_of "$file")
    own_floor=$(floor_of "$owner")
  fi
  if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z_]+)/ ]]; then
    target=${BASH_REMATCH[1]}
    [[ "$target" == "$owner" ]] && continue
    target_floor=$(floor_of "$target")
    if [[ -n "$own_floor" ]]; then
      if [[ -z "$target_floor" || "$target_floor" -ge "$own_floor" ]]; then
        fail "$file:$number: $owner/ may not include $target/ (same or higher floor)"
      fi
    elif ! may_include "$owner" "$target" "$file"; then
      fail "$file:$number: $owner/ may not include $target/"
    fi
  elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
    header=${BASH_REMATCH[1]}
    case "$owner" in tests | bench | fuzz) continue ;; esac
    if [[ "$owner" != platform ]] && is_system_header "$header"; then
      fail "$file:$number: system header <$header> outside platform/"
    fi
    if [[ "$header" =~ ^Q[A-Za-z]*(/|$) || "$header" =~ ^Qt ]] && [[ "$file" != ui/qt/* ]]; then
      fail "$file:$number: toolkit header <$header> outside ui/qt/"
    fi
  fi
done < <(grep -a -H -n '^[[:space:]]*#[[:space:]]*include' $files)

if [[ $format -eq 0 ]]; then
  :
elif command -v clang-format >/dev/null 2>&1; then
  if ! clang-format --dry-run -Werror $files 2>/tmp/check-layers-format.$$; then
    grep -E '^[^ ].*: error:' /tmp/check-layers-format.$$ | sed 's/: error: .*/: not formatted by .clang-format/' |
      sort -u | head -n 50
    fail "clang-format: files above differ from .clang-format"
  fi
  rm -f /tmp/check-layers-format.$$
else
  echo "note: clang-format is not installed; the format check was skipped"
fi

if [[ $failures -gt 0 ]]; then
  echo "check-layers: $failures offence(s)"
  exit 1
fi
echo "check-layers: the walls hold"
