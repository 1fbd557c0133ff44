#!/usr/bin/env bash
# Builds SQLite, libsodium and brotli for 64-bit Windows from Debian's own source packages, with
# mingw-w64, into a prefix outside the clone, and prints that prefix on standard output.
#
# The versions are those of the Linux build's installed development packages, so both builds link
# the same library versions. The prefix is named after them
# (~/.cache/parlova-cross/<sqlite>_<sodium>_<brotli>), and a finished prefix is used as it is: a
# second run reads three package records from dpkg and returns. The sources are fetched with apt's own source
# download through a private sources list and lists folder; the system's apt set-up is not touched.
# Nothing fetched lands in the repository.
set -euo pipefail

HOST=x86_64-w64-mingw32
CACHE_ROOT="${PARLOVA_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlova-cross}"
JOBS="${PARLOVA_CROSS_JOBS:-4}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

log() { echo "cross-libs: $*" >&2; }

# The source package (name and version) of a development package the Linux build links.
source_of() {
  dpkg-query -W -f '${source:Package} ${source:Version}\n' "$1" 2>/dev/null ||
    { log "$1 must be installed (scripts/setup.sh)"; exit 1; }
}
read -r SQLITE_SRC SQLITE_VER < <(source_of libsqlite3-dev)
read -r SODIUM_SRC SODIUM_VER < <(source_of libsodium-dev)
read -r BROTLI_SRC BROTLI_VER < <(source_of libbrotli-dev)
KEY="${SQLITE_SRC}-${SQLITE_VER}_${SODIUM_SRC}-${SODIUM_VER}_${BROTLI_SRC}-${BROTLI_VER}"
KEY=${KEY//[^A-Za-z0-9._+-]/_}
PREFIX="$CACHE_ROOT/$KEY"

if [ -f "$PREFIX/.complete" ]; then
  log "using $PREFIX"
  echo "$PREFIX"
  exit 0
fi

started=$(date +%s)
log "building $KEY (first time only)"
WORK="$CACHE_ROOT/.work-$KEY"
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK/apt/sources" "$WORK/apt/lists/partial" "$WORK/src"

# A private deb-src list with the URIs, suites and keys of the system's own deb list.
system_sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$system_sources" ]; then
  sed -e 's/^Types: deb$/Types: deb-src/' "$system_sources" >"$WORK/apt/sources/src.sources"
else
  grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$WORK/apt/sources/src.list"
fi
APT_OPTS=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$WORK/apt/sources"
          -o "Dir::State::Lists=$WORK/apt/lists" -o Debug::NoLocking=1)
apt-get "${APT_OPTS[@]}" -qq update >&2
# Each source at the version the Linux build links; when the archive cannot serve that one (a
# mirror without the security pool, say), the newest version of it that it can serve, named in the
# log and in the prefix's versions.txt.
fetch_source() {
  local name=$1 wanted=$2 ver
  for ver in "$wanted" $(apt-cache "${APT_OPTS[@]}" showsrc --only-source "$name" 2>/dev/null |
                           sed -n 's/^Version: //p' | sort -rV | uniq); do
    if (cd "$WORK/src" && for try in 1 2 3; do
          apt-get "${APT_OPTS[@]}" -qq source --download-only "$name=$ver" >"$WORK/fetch.log" 2>&1 && exit 0
          grep -q '404' "$WORK/fetch.log" && exit 1  # not there: no use asking again
          sleep 2
        done; exit 1); then
      [ "$ver" = "$wanted" ] || log "$name $wanted is not served; using $ver"
      echo "$name $ver" >>"$WORK/versions.txt"
      return 0
    fi
    rm -f "$WORK/src/${name}_"*
  done
  log "the source package $name could not be fetched"
  return 1
}
fetch_source "$SQLITE_SRC" "$SQLITE_VER"
fetch_source "$SODIUM_SRC" "$SODIUM_VER"
fetch_source "$BROTLI_SRC" "$BROTLI_VER"
for dsc in "$WORK"/src/*.dsc; do
  name=$(basename "$dsc" .dsc)
  dpkg-source --no-check -x "$dsc" "$WORK/src/${name%%_*}" >/dev/null
done
mkdir -p "$PREFIX/include" "$PREFIX/lib"

# SQLite: the amalgamation is generated on the build machine (tclsh), then compiled for Windows
# with the options the Linux package builds with that the program relies on.
log "building sqlite"
(
  cd "$WORK/src/$SQLITE_SRC"
  mkdir -p build-native && cd build-native
  ../configure --disable-tcl --disable-readline >/dev/null
  make -s sqlite3.c sqlite3.h >/dev/null
  ${HOST}-gcc-posix -O2 -c sqlite3.c -o sqlite3.o \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE \
    -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_OMIT_LOAD_EXTENSION
  ${HOST}-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$PREFIX/include/" 2>/dev/null || cp sqlite3.h "$PREFIX/include/"
) >&2

# libsodium: its own autotools build, static, for the mingw host.
log "building libsodium"
(
  cd "$WORK/src/$SODIUM_SRC"
  # The Debian source is the release's repository form: its configure script is made here.
  [ -x configure ] || autoreconf -fi >/dev/null 2>&1
  mkdir -p build-win && cd build-win
  ../configure --host=$HOST CC=${HOST}-gcc-posix --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-dependency-tracking --with-pic=no >/dev/null
  make -s -j"$JOBS" >/dev/null
  make -s install >/dev/null
) >&2

# brotli: its own CMake build, static, with the toolchain of the program's cross build.
log "building brotli"
(
  cd "$WORK/src/$BROTLI_SRC"
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build build-win -j"$JOBS" >/dev/null
  cmake --install build-win >/dev/null
  # This brotli always builds DLLs beside the static libraries: keep only the static ones, under
  # the names its pkg-config files give.
  for l in brotlicommon brotlidec brotlienc; do
    [ -f "$PREFIX/lib/lib$l-static.a" ] && mv "$PREFIX/lib/lib$l-static.a" "$PREFIX/lib/lib$l.a"
  done
  rm -f "$PREFIX"/lib/*.dll.a "$PREFIX"/bin/*.dll
  # Static libraries need the common part named to their users too.
  sed -i 's/^Requires.private:/Requires:/' "$PREFIX"/lib/pkgconfig/libbrotli*.pc
) >&2

cp "$WORK/versions.txt" "$PREFIX/versions.txt"
rm -rf "$WORK"
touch "$PREFIX/.complete"
log "built in $(( $(date +%s) - started )) s"
echo "$PREFIX"
