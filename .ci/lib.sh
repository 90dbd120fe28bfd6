# shellcheck shell=bash
# What the stage scripts share. Each stage sources this first: it stops at
# the first failing command and works from the project's root, wherever it
# was started from.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The server run for an exchange, and its port and reply, as every script of
# the project has them.
# shellcheck source=lib/server_control.sh
source ./lib/server_control.sh
read_protocol .

# As many jobs as processors, for the builds and the test runs alike; the
# test presets run their own literal count instead.
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$CMAKE_BUILD_PARALLEL_LEVEL}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# Stops the stage before it starts, unless every command named is on PATH:
# says which are missing and the Debian package that brings each
# (.ci/stages/packages installs them all).
needs() {  # needs COMMAND:PACKAGE...
  local need missing=()
  for need in "$@"; do
    command -v "${need%%:*}" > /dev/null || missing+=("${need%%:*} (Debian: ${need#*:})")
  done
  ((${#missing[@]} == 0)) && return 0
  need=$(printf '%s, ' "${missing[@]}")
  echo "not found: ${need%, }; .ci/stages/packages installs what the stages need"
  return 1
}

# Says why a stage, or a part of it, is skipped for what the machine lacks.
# Under CI (CI=true) the machine must have it all: a skip there would pass
# having checked nothing, so it fails.
skip() {  # skip REASON
  echo "skipped: $1"
  if [[ ${CI:-} == true ]]; then
    echo "CI=true: a skip fails"
    return 1
  fi
}

# The stages' build folders other than the presets' own.
mkdir -p build-matrix

# Configures a build folder with the arguments given, its output kept in
# DIR.configure.log and shown only when configuring fails.
configure() {  # configure DIR CMAKE-ARGUMENTS...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; echo "cannot configure $dir"; return 1; }
}

# Why each skipped test of the last CTest run in the build folder was skipped,
# by reason, as CTest itself says at the end of a run of a whole build.
show_skips() {  # show_skips BUILD-DIR
  sh tests/skip_summary "$1"
}

# Without GoogleTest a build's one test is skipped, saying so, and CTest
# passes: in CI that is a stage that tested nothing, and fails.
has_the_tests() {  # has_the_tests BUILD-DIR
  if grep -qs 'the tests need GoogleTest' "$1/CTestTestfile.cmake"; then
    echo "$1 was configured without GoogleTest: no test ran"
    return 1
  fi
}

# A preset's workflow (whose test step says why each skipped test was
# skipped), and whether it had the tests.
workflow() {  # workflow PRESET BUILD-DIR
  local status=0
  cmake --workflow --preset "$1" || status=$?
  has_the_tests "$2"
  return "$status"
}

# The project's version and date, as CMakeLists.txt gives them.
project_version() {
  sed -n 's/^project(good_service VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt
}
project_date() {
  sed -n 's/^set(PROJECT_DATE \(.*\))$/\1/p' CMakeLists.txt
}

# The accepted findings of a linter's list (packaging/lintian-accepted-tags,
# packaging/rpmlint-accepted) that its version VERSION (major.minor) gives,
# one a line: every line but comments and blank ones, where a line that
# begins with versions in brackets, "[2.4 2.7] FINDING", is for those alone.
accepted_for() {  # accepted_for VERSION FILE
  awk -v version="$1" '
    /^#/ || !NF { next }
    /^\[/ { split(substr($0, 2, index($0, "]") - 2), versions, " ")
            for (i in versions) if (versions[i] == version) { print substr($0, index($0, "]") + 2) }
            next }
    { print }' "$2"
}

# The files under a folder, one a line, as ./PATH, sorted.
files_under() {  # files_under DIR
  (cd "$1" && find . ! -type d | sort)
}

# Whether an install holds exactly the files expected, given one a line.
holds_exactly() {  # holds_exactly DIR EXPECTED
  local installed
  installed=$(files_under "$1")
  if [[ $installed != "$2" ]]; then
    printf 'the install holds:\n%s\nexpected:\n%s\n' "$installed" "$2"
    return 1
  fi
  echo "installed: ${installed//$'\n'/ }"
}

# The README's uninstall: removing what the manifest lists leaves no file
# under the prefix.
uninstalls() {  # uninstalls MANIFEST PREFIX
  local left
  xargs rm -f < "$1"
  left=$(files_under "$2")
  [[ -z $left ]] || { echo "left after the uninstall: ${left//$'\n'/ }"; return 1; }
}

# What a hardened, stripped program shows in its ELF headers.
check_program() {  # check_program FILE
  local file=$1 problems=() header segments dynamic symbols sections
  header=$(readelf -hW "$file")
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  symbols=$(readelf -sW --dyn-syms "$file")
  sections=$(readelf -SW "$file")
  grep -q 'Type:.*DYN' <<<"$header" || problems+=("not position independent")
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || problems+=("not marked PIE")
  grep -q GNU_RELRO <<<"$segments" || problems+=("no RELRO")
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || problems+=("no immediate binding")
  grep -q '__stack_chk_fail' <<<"$symbols" || problems+=("no stack protector")
  grep -Eq '__[a-z]+_chk@' <<<"$symbols" || problems+=("no fortified calls")
  ! grep -Eq '\.debug_|\.symtab' <<<"$sections" || problems+=("not stripped")
  if ((${#problems[@]})); then
    echo "$file: ${problems[*]}"
    return 1
  fi
  echo "$(basename "$file"): PIE, full RELRO, immediate binding, stack protector, fortified, stripped"
}

# What the service manager makes of an installed unit: `verify` finds nothing
# (the program and the manual page it names are where it says), and the
# sandbox's exposure is 1.5 or lower, which systemd rates "OK".
check_unit() {  # check_unit UNIT-FILE
  local said
  said=$(systemd-analyze verify "$1" 2>&1) || { echo "$said"; return 1; }
  [[ -z $said ]] || { echo "systemd-analyze verify $1: $said"; return 1; }
  said=$(systemd-analyze security --offline=true --threshold=15 "$1") ||
    { echo "$said"; return 1; }
  echo "$(basename "$1"): verified; ${said##*$'\n'→ }"
}

# One cell of the build matrix: configure with the arguments given, warnings
# as errors, the tests and the benchmark tools on, build, run the tests.
build_and_test() {  # build_and_test NAME CMAKE-ARGUMENTS...
  local dir=build-matrix/$1 status=0
  shift
  configure "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=ON -DBUILD_BENCHMARKS=ON "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error || status=$?
  has_the_tests "$dir"
  return "$status"
}
