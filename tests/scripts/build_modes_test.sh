#!/usr/bin/env bash
# The two commands' builds: the start command configures and builds only the
# program, Hopwick, the plug-ins and the idle library, and looks for none of
# the packages the tests and benchmarks need; the test command, run next in
# the same folder, adds them and leaves every command of the program's
# objects as it was, so that nothing is built twice.
# Nothing is compiled: a cmake on PATH passes configuring on to the real
# one and, for a build, writes down every command the targets need.
# Run as build_modes_test.sh <source folder> <scratch folder>.
set -euo pipefail
top=${1:?source folder}
scratch=${2:?scratch folder}
rm -rf "$scratch"
mkdir -p "$scratch/bin"
real_cmake=$(command -v cmake)
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cat >"$scratch/bin/cmake" <<SHIM
#!/usr/bin/env bash
if [ "\${1:-}" = --build ]; then
  dir=\$2; shift 2
  targets=()
  while [ \$# -gt 0 ]; do
    case "\$1" in
      --target) shift; while [ \$# -gt 0 ] && [[ \$1 != -* ]]; do targets+=("\$1"); shift; done ;;
      *) shift ;;
    esac
  done
  printf '%s\n' "\${targets[@]}" >"$scratch/targets"
  exec ninja -C "\$dir" -t commands "\${targets[@]}" >"$scratch/steps"
fi
exec "$real_cmake" "\$@"
SHIM
chmod +x "$scratch/bin/cmake"

build=$scratch/build
export PATH=$scratch/bin:$PATH ZIRK_BUILD_DIR=$build
# A compiler cache is not needed to configure.
export CCACHE_DISABLE=1

"$top/scripts/build" --program >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; bad "scripts/build --program failed"; exit 1; }
steps=$(cat "$scratch/steps")
for t in zirk hopwick plugins/antispam.so plugins/Cartwell.so plugins/Larkbell.so plugins/Confabra.so libactivity.so; do
  grep -qE -- "-o $t( |\$)" <<<"$steps" \
    || bad "the program's build does not make $t"
done
for folder in tests bench fuzz; do
  n=$(grep -c -- "-o $folder/" <<<"$steps" || true)
  [ "$n" -eq 0 ] || bad "the program's build runs $n steps under $folder/"
done
for pkg in GTest benchmark pugixml EXPAT LibXml2 LIBXML2; do
  grep -qE "^${pkg}_(DIR|INCLUDE_DIR|LIBRARY)[:=]" "$build/CMakeCache.txt" \
    && bad "the program's configure looks for $pkg, which only tests and benchmarks need"
done

ninja -C "$build" -t compdb >"$scratch/program.json"
"$top/scripts/build" >"$scratch/reconfigure.log" 2>&1 || { cat "$scratch/reconfigure.log"; bad "scripts/build after --program failed"; exit 1; }
ninja -C "$build" -t compdb >"$scratch/all.json"
grep -q -- "-o tests/" "$scratch/steps" || bad "the test command's build in the same folder makes no tests"
# Every object the program's build makes is made by the same command.
python3 - "$scratch/program.json" "$scratch/all.json" <<'PY' || fail=1
import json, sys
before = {e["output"]: e["command"] for e in json.load(open(sys.argv[1]))}
after = {e["output"]: e["command"] for e in json.load(open(sys.argv[2]))}
changed = [o for o, c in before.items() if after.get(o) != c]
for o in changed[:10]:
    print("FAIL: the test command builds again", o)
sys.exit(1 if changed else 0)
PY
exit "$fail"
