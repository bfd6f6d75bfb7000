#!/usr/bin/env bash
# Cross-builds the Windows program's dependencies from Debian's source
# packages into a cache outside the clone, and prints the CMake arguments that
# point the Windows build at them (one per line).
#
# Every dependency has a folder of its own, named after its version, the
# compiler's version and the recipe's revision; a folder that is complete
# (holds `.done`) is used as it is, so only a fresh machine (or a new version)
# builds anything. The cache is $QUILLARK_WINDOWS_DEPS, else
# /var/cache/quillark-windows-deps as root, else
# ${XDG_CACHE_HOME:-~/.cache}/quillark-windows-deps.
#
# Sources come with apt-get source through a private source list and list
# folder: the system's apt setup is not touched.
#
# To add a dependency: a `build_NAME` function that installs into "$prefix",
# a line in the list at the end, and its CMake argument.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -n "${QUILLARK_WINDOWS_DEPS:-}" ]; then
  cache="$QUILLARK_WINDOWS_DEPS"
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/quillark-windows-deps
else
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillark-windows-deps"
fi
mkdir -p "$cache"
# One build of the cache at a time (parallel worktrees share it).
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"

host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
# Bump to rebuild every dependency after a change of the recipes below.
recipe=1
compiler="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"

log() { echo "windows-deps: $*" >&2; }

# The Debian version of a source package: the one of its installed binary
# package (so the key needs no network), e.g. libssh2 from libssh2-1.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# A folder name part without the characters a path dislikes.
tidy() { echo "$1" | tr ':~+' '___'; }

# Downloads NAME=VERSION (or the newest NAME when that version is gone) into
# $cache/sources/NAME-VERSION, once.
fetch_source() {
  local name="$1" version="$2"
  local dir="$cache/sources/$name-$(tidy "$version")"
  if [ ! -f "$dir/.done" ]; then
    local apt="$cache/apt"
    mkdir -p "$apt/lists/partial" "$dir"
    if [ ! -f "$apt/.updated" ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/sources.list.sources"
      # apt reads a sourcelist file of the deb822 form when its name ends in .sources.
      log "reading Debian's source lists"
      apt-get "${apt_options[@]}" update -qq >&2
      touch "$apt/.updated"
    fi
    log "downloading the source of $name $version"
    # That version, else the release's own (a mirror may lack an update's
    # files), else the newest.
    local release
    release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    (cd "$dir" && for wanted in "$name=$version" "$name/$release" "$name"; do
      rm -f ./*
      apt-get "${apt_options[@]}" source --download-only "$wanted" >&2 && break
      # The .dsc may answer 404 while the tarballs arrive.
      ls ./*.orig.tar.* ./*.debian.tar.* >/dev/null 2>&1 && break
    done) || true
    ls "$dir"/*.orig.tar.* >/dev/null 2>&1 || { log "no source of $name"; exit 1; }
    touch "$dir/.done"
  fi
  echo "$dir"
}
apt_options=(
  -o "Dir::Etc::sourcelist=$cache/apt/sources.list.sources"
  -o Dir::Etc::sourceparts=/nonexistent
  -o "Dir::State::Lists=$cache/apt/lists"
  -o Debug::NoLocking=1
  -o APT::Get::Only-Source=true
)

# Unpacks the upstream tarball of a fetched source into $2 (fresh), and with
# `patched` applies Debian's patches.
unpack() {
  local src="$1" work="$2" patched="${3:-}"
  rm -rf "$work"
  mkdir -p "$work"
  tar -xf "$(ls "$src"/*.orig.tar.* | grep -v '\.asc$' | head -n1)" -C "$work" --strip-components=1
  if [ "$patched" = patched ]; then
    local debian
    debian="$(ls "$src"/*.debian.tar.* | head -n1)"
    tar -xf "$debian" -C "$work"
    if [ -f "$work/debian/patches/series" ]; then
      while read -r patch _; do
        case "$patch" in '' | '#'*) continue ;; esac
        patch -d "$work" -p1 -s <"$work/debian/patches/$patch" >&2
      done <"$work/debian/patches/series"
    fi
  fi
}

cmake_build() {
  local work="$1" prefix="$2"
  shift 2
  cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$work/build" --parallel "$jobs" >&2
  cmake --install "$work/build" >&2
}

build_openssl() {
  local work="$1" prefix="$2"
  unpack "$(fetch_source openssl "$version")" "$work"
  # Libraries only: no programs, tests or documents.
  (cd "$work" && ./Configure mingw64 --cross-compile-prefix=$host- no-shared no-tests \
    --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >&2 &&
    make -j"$jobs" build_libs >&2 && make install_dev >&2)
}

build_libssh2() {
  local work="$1" prefix="$2"
  unpack "$(fetch_source libssh2 "$version")" "$work" patched
  cmake_build "$work" "$prefix" -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=ON \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DOPENSSL_INCLUDE_DIR="$openssl/include" -DOPENSSL_CRYPTO_LIBRARY="$openssl/lib/libcrypto.a" \
    -DOPENSSL_SSL_LIBRARY="$openssl/lib/libssl.a" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a" \
    -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a
}

build_brotli() {
  local work="$1" prefix="$2"
  unpack "$(fetch_source brotli "$version")" "$work"
  cmake_build "$work" "$prefix" -DBROTLI_DISABLE_TESTS=ON
}

build_googletest() {
  local work="$1" prefix="$2"
  rm -rf "$work"
  cp -r /usr/src/googletest "$work"
  cmake_build "$work" "$prefix" -Dgtest_force_shared_crt=OFF
}

build_nlohmann_json() {
  local work="$1" prefix="$2"
  rm -rf "$work"
  mkdir -p "$prefix/include"
  cp -r /usr/include/nlohmann "$prefix/include/"
}

# Builds NAME at VERSION into its folder unless it is there; sets $prefix.
dependency() {
  local name="$1" built_on="${3:-}"
  version="$2"
  prefix="$cache/$name-$(tidy "$version")${built_on:+-on-$built_on}-gcc$(tidy "$compiler")-r$recipe"
  if [ ! -f "$prefix/.done" ]; then
    log "building $name $version (once)"
    local started=$SECONDS
    local work="$cache/work/$name"
    rm -rf "$prefix"
    mkdir -p "$cache/logs"
    local build_log="$cache/logs/$name.log"
    if ! "build_$name" "$work" "$prefix" >"$build_log" 2>&1; then
      tail -n 40 "$build_log" >&2
      log "building $name failed; the whole log: $build_log"
      exit 1
    fi
    rm -rf "$work"
    touch "$prefix/.done"
    log "built $name in $((SECONDS - started)) s"
  fi
}

dependency openssl "$(source_version libssl3)"
openssl="$prefix"
dependency libssh2 "$(source_version libssh2-1)" "$(basename "$openssl" | cut -d- -f1-2)"
libssh2="$prefix"
dependency brotli "$(source_version libbrotli1)"
brotli="$prefix"
dependency googletest "$(source_version googletest)"
googletest="$prefix"
dependency nlohmann_json "$(source_version nlohmann-json3-dev)"
nlohmann_json="$prefix"

cat <<EOF
-DQUILLARK_WIN_OPENSSL=$openssl
-DQUILLARK_WIN_LIBSSH2=$libssh2
-DQUILLARK_WIN_BROTLI=$brotli
-DQUILLARK_WIN_GTEST=$googletest
-DQUILLARK_WIN_NLOHMANN_JSON=$nlohmann_json
-DQUILLARK_WIN_ZLIB=/usr/$host
EOF
