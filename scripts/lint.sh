#!/usr/bin/env bash
# The project's own checks, beyond what the compiler says. scripts/test.sh runs
# them after the build; each failure names the file and line.
#
#   fonts   a view (.qml under src/app) sets no literal font size or family:
#           it takes a style of the type scale (CorvaneApp.theme.fonts.*).
#   clock   nothing in src/app, src/platform or src/host reads the time of day
#           but the clock (src/platform/clock.cpp): QDate::currentDate(),
#           QDateTime::currentDateTime() and the like, new Date() in a view.
#           Tests hand the app a clock they move; anything else escapes them.
#   layers  an include inside src/app (or src/platform) goes to the same layer
#           or a lower one; the table of layers is below.
#   qmllint the app module's QML lint (the all_qmllint target; settings in
#           src/app/.qmllint.ini) reports no warning. Needs the build folder
#           ($BUILD_DIR, default build); `--no-qmllint` skips it.
#
# scripts/lint-known.txt lists offenders of the fonts and layers rules that are
# being mended elsewhere now; an entry there is passed over, and one that no
# longer offends fails the run so that the list only shrinks.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, low to high. A path under src/ belongs to the layer of the
# longest prefix that names it here; a file under src/app or src/platform that
# no prefix names fails the check (add its folder to the table). The shell's
# header is what a screen calls (CorvaneApp::from(this)->notify(...)), so it
# stands with the screens: common and service code still cannot reach it.
LAYERS=(
  "platform: platform/ app/theme/"
  "records:  app/records/"
  "services: app/common/ app/services/ app/sheets/ app/app_scope. app/app_state. app/app_theme."
  "screens:  app/screens/ app/corvane_app.h"
  "shell:    app/corvane_app.cpp app/auth_gate. app/main. app/Main.qml app/AuthGateView.qml"
)
# Where a bare #include "name.h" is looked for after the including file's own
# folder, in the compiler's order (src/app/CMakeLists.txt).
INCLUDE_DIRS=(src/app/common src/app/services src/app/screens/* src src/app)

KNOWN=scripts/lint-known.txt
qmllint=1
[ "${1:-}" = "--no-qmllint" ] && qmllint=0

failures=0
fail() { echo "lint: $*"; failures=$((failures + 1)); }

declare -A known_font=() known_include=() used=()
if [ -f "$KNOWN" ]; then
  while read -r kind a arrow b; do
    case "$kind" in
      ''|'#'*) ;;
      font) known_font[$a]=1 ;;
      include) [ "$arrow" = "->" ] && known_include["$a -> $b"]=1 || fail "$KNOWN: not 'include FROM -> TO': $kind $a $arrow $b" ;;
      *) fail "$KNOWN: unknown kind '$kind' (font or include)" ;;
    esac
  done < "$KNOWN"
fi

# --- fonts ---------------------------------------------------------------------
# A size with a number in it (font.pixelSize: 14, pointSize: big ? 20 : 16,
# Qt.font({pixelSize: 12})) or a family with a quoted name.
while IFS= read -r hit; do
  file=${hit%%:*}
  if [ -n "${known_font[$file]:-}" ]; then
    used["font $file"]=1
    continue
  fi
  fail "$hit  (a literal font in a view: use a style of CorvaneApp.theme.fonts)"
done < <(find src/app -name '*.qml' -print0 | sort -z | xargs -0 awk '
  { line = $0; sub(/[ \t]*\/\/.*$/, "", line) }
  line ~ /(^|[^A-Za-z0-9_])(pixelSize|pointSize)[ \t]*:/ {
    v = line; sub(/.*(pixelSize|pointSize)[ \t]*:/, "", v)
    if (v ~ /(^|[^A-Za-z0-9_.])[0-9]+(\.[0-9]+)?([^A-Za-z0-9_]|$)/) { print FILENAME ":" FNR ": " $0; next }
  }
  line ~ /(^|[^A-Za-z0-9_])family[ \t]*:[^"'\'']*["'\'']/ { print FILENAME ":" FNR ": " $0 }
' | sed 's/:  */: /')

# --- clock ---------------------------------------------------------------------
clock_calls='QDate::currentDate|QDateTime::current(DateTime|DateTimeUtc|MSecsSinceEpoch|SecsSinceEpoch)|QTime::currentTime|(system|high_resolution)_clock::now|std::time[ \t]*\(|[^A-Za-z0-9_:.]time[ \t]*\([ \t]*(nullptr|NULL|0)[ \t]*\)|gettimeofday|CLOCK_REALTIME'
while IFS= read -r hit; do
  fail "$hit  (the time of day outside the clock: ask the app's Clock)"
done < <(grep -rnE --include='*.cpp' --include='*.h' "$clock_calls" src/app src/platform src/host \
           | grep -v '^src/platform/clock\.cpp:' || true;
         grep -rnE --include='*.qml' --include='*.js' 'new Date[ \t]*\([ \t]*\)|Date\.now[ \t]*\(' src/app || true)

# --- layers --------------------------------------------------------------------
layer_of() { # path under src/ -> "index name", or "" when no prefix names it
  local path=$1 best="" best_len=0 i prefix
  for i in "${!LAYERS[@]}"; do
    read -r name prefixes <<<"${LAYERS[$i]}"
    for prefix in $prefixes; do
      if [[ $path == "$prefix"* ]] && [ ${#prefix} -gt $best_len ]; then
        best="$i ${name%:}"; best_len=${#prefix}
      fi
    done
  done
  echo "$best"
}

declare -A layer_cache=()
cached_layer() {
  if [ -z "${layer_cache[$1]+x}" ]; then layer_cache[$1]=$(layer_of "$1"); fi
  echo "${layer_cache[$1]}"
}

resolve() { # including file, included name -> path under src/, or "" (a system or generated header)
  local from=$1 name=$2 dir
  if [ -f "$(dirname "$from")/$name" ]; then
    realpath --relative-to=src "$(dirname "$from")/$name"; return
  fi
  for dir in "${INCLUDE_DIRS[@]}"; do
    if [ -f "$dir/$name" ]; then realpath --relative-to=src "$dir/$name"; return; fi
  done
}

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}; line=${rest%%:*}
  name=$(sed -E 's/.*(#[ \t]*include[ \t]*|Q_MOC_INCLUDE\()"([^"]+)".*/\2/' <<<"$hit")
  target=$(resolve "$file" "$name")
  [ -n "$target" ] || continue
  from=${file#src/}
  from_layer=$(cached_layer "$from")
  to_layer=$(cached_layer "$target")
  if [ -z "$from_layer" ]; then fail "$file: in no layer (add its folder to LAYERS in scripts/lint.sh)"; continue; fi
  if [ -z "$to_layer" ]; then fail "$file:$line: includes src/$target, which is in no layer (add its folder to LAYERS)"; continue; fi
  if [ "${to_layer%% *}" -gt "${from_layer%% *}" ]; then
    key="$file -> src/$target"
    if [ -n "${known_include[$key]:-}" ]; then used["include $key"]=1; continue; fi
    fail "$file:$line: includes src/$target: the ${from_layer#* } layer includes nothing of ${to_layer#* }"
  fi
done < <(grep -rnE --include='*.cpp' --include='*.h' '^[ \t]*#[ \t]*include[ \t]*"|Q_MOC_INCLUDE\("' src/app src/platform | sort -t: -k1,1 -k2,2n)

# An entry of the known list that no longer offends goes from the list.
for f in "${!known_font[@]}"; do
  [ -n "${used["font $f"]:-}" ] || fail "$KNOWN: 'font $f' no longer offends: remove it from the list"
done
for k in "${!known_include[@]}"; do
  [ -n "${used["include $k"]:-}" ] || fail "$KNOWN: 'include $k' no longer offends: remove it from the list"
done

# --- qmllint -------------------------------------------------------------------
if [ $qmllint = 1 ]; then
  log=$(mktemp)
  status=0
  bash scripts/build.sh --target all_qmllint >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ] || grep -qE '^Warning:' "$log"; then
    # qmllint's own lines (with the code they point at), or the build's end.
    grep -E -A2 '^(Warning|Error):' "$log" | head -n 120 || tail -n 40 "$log" | cut -c1-300
    fail "qmllint: warnings or errors in the app's QML (above; settings in src/app/.qmllint.ini)"
  fi
  rm -f "$log"
fi

if [ $failures -gt 0 ]; then
  echo "lint: $failures problem(s)"
  exit 1
fi
[ $qmllint = 1 ] && echo "lint: fonts, clock, layers and qmllint clean" || echo "lint: fonts, clock and layers clean (qmllint not run)"
