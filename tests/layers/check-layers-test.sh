#!/usr/bin/env bash
# The layer check against small planted trees: each case is a tree that
# must pass or must fail, with the offence the check must name.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

# plant NAME EXPECT(pass|fail) NEEDLE FILE=TEXT...
plant() {
  local name=$1 expect=$2 needle=$3
  shift 3
  local tree="$root/$name"
  mkdir -p "$tree"
  for entry in "$@"; do
    local file=${entry%%=*}
    mkdir -p "$tree/$(dirname "$file")"
    printf '%b\n' "${entry#*=}" >"$tree/$file"
  done
  local output status
  output=$(bash "$check" --no-format "$tree" 2>&1)
  status=$?
  if [[ $expect == pass && $status -ne 0 ]] || [[ $expect == fail && $status -eq 0 ]]; then
    echo "FAIL $name: expected $expect, exit $status: $output"
    failures=$((failures + 1))
  elif [[ -n "$needle" && "$output" != *"$needle"* ]]; then
    echo "FAIL $name: output lacks '$needle': $output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

plant downhill pass "" \
  'engine/B.cpp=#include "common/A.h"\n#include "server/S.h"\n#include <vector>' \
  'common/A.h=#pragma once\n#include "platform/P.h"'
plant upward fail "common/A.h:2: common/ may not include engine/" \
  'common/A.h=#pragma once\n#include "engine/B.h"'
plant siblings fail "ui/V.cpp:1: ui/ may not include settings/" \
  'ui/V.cpp=#include "settings/S.h"'
plant system_header fail "system header <unistd.h> outside platform/" \
  'engine/E.cpp=#include <unistd.h>'
plant system_header_wrapper fail "system header <csignal> outside platform/" \
  'appserver/Main.cpp=#include <cstdio>\n#include <csignal>'
plant system_header_wrapper_setjmp fail "system header <csetjmp> outside platform/" \
  'programs/tool/main.cpp=#include <csetjmp>'
plant language_headers pass "" \
  'common/A.cpp=#include <cstdio>\n#include <chrono>\n#include <cstring>\n#include <ctime>'
plant system_header_in_platform pass "" \
  'platform/posix/F.cpp=#include <sys/stat.h>\n#include <unistd.h>\n#include <csignal>'
plant toolkit_outside fail "toolkit header <QWidget> outside ui/qt/" \
  'ui/Form.cpp=#include <QWidget>'
plant toolkit_inside pass "" \
  'ui/qt/Form.cpp=#include <QtWidgets/QDialog>\n#include "ui/Toolkit.h"'
plant appserver_tower fail "appserver/ may not include engine/" \
  'appserver/X.cpp=#include "common/A.h"\n#include "engine/FileMask.h"'
plant program_entry pass "" \
  'programs/tool/main.cpp=#include "updater/Main_Proc.h"\n#include "common/tuf/Metadata.h"'
plant program_entry_not_appserver fail "programs/ may not include appserver/" \
  'programs/tool/main.cpp=#include "appserver/ServerOptions.h"'
plant appserver_program pass "" \
  'programs/appserver/AppServerMain.cpp=#include "appserver/ServerOptions.h"\n#include "corba/SslFileContext.h"'
plant client_library_program pass "" \
  'programs/VuruZure/VuruZure.cpp=#include "programs/VuruZure/OrbRuntime.h"\n#include "server/ComAbi.h"' \
  'programs/VuruZure/OrbRuntime.h=#pragma once\n#include "corba/SslFileContext.h"'
plant program_in_a_floor_is_the_floor fail "settings/ may not include server/" \
  'settings/ksreg/main.cpp=#include "server/NServerMain.h"'
plant tests_anything pass "" \
  'tests/engine/T.cpp=#include <unistd.h>\n#include "updater/Main_Proc.h"\n#include <QTest>'

[[ $failures -eq 0 ]] || exit 1
