#!/usr/bin/env bash
# Builds the libraries the Windows host links (static, for x86_64 mingw-w64)
# from Debian's source packages into a cache outside the clone:
#   /var/cache/omvex-win-deps/<key>   (OV_WIN_DEPS_CACHE overrides the parent)
# The key is the source versions, the toolchain's version and this script's
# own text and the toolchain file's, so a second run with nothing changed rebuilds nothing. Prints the
# prefix as its last line. Jobs: $(nproc), or OV_WIN_DEPS_JOBS.
#
# Built: zlib (Debian's mingw package), libjpeg-turbo, libpng, libexif,
# libzip, qpdf, OpenSSL's libcrypto (digests, base64, random bytes), curl
# (Schannel TLS, HTTP only), SQLite (the ledger), libxlsxwriter (the
# spreadsheet), libxml2 (OFD seals), OpenCV's core and imgproc (paper found
# and straightened on photos), nlohmann-json (header only), cpp-httplib
# (header only, the tests' loopback servers), GoogleTest, and the WebView2
# SDK from NuGet (dotnet restore; $prefix/webview2 links to its headers and
# loader).
# Not built: Tesseract and Leptonica (the Windows host is built without
# reading a photo's text), glib/cairo/pango/poppler.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jobs="${OV_WIN_DEPS_JOBS:-$(nproc)}"
cache_root="${OV_WIN_DEPS_CACHE:-/var/cache/omvex-win-deps}"
host=x86_64-w64-mingw32
sources=(libjpeg-turbo libpng1.6 libexif libzip qpdf openssl curl sqlite3 libxlsxwriter libxml2 opencv nlohmann-json3
         cpp-httplib googletest)
# The WebView2 SDK (headers and loader) from NuGet, at the version that
# packaging/win/webview2-sdk.csproj pins.
sdk_project="$here/../packaging/win/webview2-sdk.csproj"

log() { printf 'win-deps: %s\n' "$*" >&2; }

# Runs a command that reaches a registry up to three times: a passing
# network fault must not fail the whole test run.
retry() {
  local attempt
  for attempt in 1 2 3; do
    "$@" && return 0
    [ "$attempt" -lt 3 ] && { log "retrying in $((attempt * 10)) s: $*"; sleep $((attempt * 10)); }
  done
  return 1
}

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
src_list=/etc/apt/sources.list.d/omvex-win-deps-src.sources
if [ ! -f "$src_list" ]; then
  log "adding Debian's source lines ($src_list)"
  $SUDO tee "$src_list" >/dev/null <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  retry $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q >&2
fi

# The .dsc name of each source package apt would fetch: name and version.
dsc_of() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | grep -o "[^/']*\.dsc'" | tr -d "'" | head -1
}
dscs=()
for p in "${sources[@]}"; do
  d="$(dsc_of "$p")"
  if [ -z "$d" ]; then
    retry $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q >&2
    d="$(dsc_of "$p")"
  fi
  [ -n "$d" ] || { log "no source package $p"; exit 1; }
  dscs+=("$d")
done
zlib_version="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
toolchain="$($host-g++-posix --version | head -1)"
key="$( { printf '%s\n' "${dscs[@]}" "zlib $zlib_version" "$toolchain"; cat "$0" "$here/../cmake/mingw-w64-x86_64.cmake" "$sdk_project"; } | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"
mkdir -p "$prefix" "$prefix/.stamps"
exec 9>"$prefix/.lock"
flock 9

work="$prefix/.work"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
cmake_cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake"
             -DOV_WIN_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
             -DZLIB_ROOT=/usr/$host -Wno-dev)

# Fetches and unpacks a source package (Debian's patches applied) into
# $work/<name>; prints that folder.
unpack() {
  local name="$1" dsc="$2"
  rm -rf "$work/$name" && mkdir -p "$work/$name"
  (cd "$work/$name" && retry apt-get source -q "${name}" >/dev/null 2>&1 \
     || { log "apt-get source $name failed"; exit 1; })
  find "$work/$name" -mindepth 1 -maxdepth 1 -type d | head -1
}

build_one() {
  local name="$1" dir="$2"
  case "$name" in
    libjpeg-turbo)
      # No SIMD: that needs nasm, and decoding speed is not what limits here.
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
            -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    libpng1.6)
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
            -DPNG_EXECUTABLES=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    libexif)
      # Debian's tarball carries no generated configure script.
      (cd "$dir" && autoreconf -fi >&2 && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
            --disable-nls --disable-docs CC=$host-gcc-posix >&2 \
        && make -j"$jobs" >&2 && make install >&2) ;;
    libzip)
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
            -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
            -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    qpdf)
      # Its AES code takes uint32_t from <inttypes.h>, which its configure
      # check does not find for this target.
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" "-DCMAKE_CXX_FLAGS=-include cstdint" -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF \
            -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF >&2
      cmake --build "$dir/b" -j"$jobs" --target libqpdf >&2
      cmake --install "$dir/b" --component dev >&2 ;;
    openssl)
      (cd "$dir" && ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
            no-shared no-tests no-engine no-module no-legacy no-dso no-ui-console >&2 \
        && make -j"$jobs" build_libs >&2 && make install_dev >&2) ;;
    curl)
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
            -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
            -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
            -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    sqlite3)
      # Debian ships the whole source tree: its one-file form is generated
      # by a native build (tclsh), then compiled for the target.
      mkdir -p "$dir/native" && (cd "$dir/native" && "$dir/configure" -q >&2 && make -j"$jobs" sqlite3.c >&2) || return 1
      $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
            -c "$dir/native/sqlite3.c" -o "$dir/native/sqlite3.o" >&2 || return 1
      mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" &&
      $host-ar rcs "$prefix/lib/libsqlite3.a" "$dir/native/sqlite3.o" &&
      install -m644 "$dir/native/sqlite3.h" "$dir/src/sqlite3ext.h" "$prefix/include/" &&
      printf '%s\n' "prefix=$prefix" 'Name: sqlite3' 'Description: SQLite' "Version: $(cat "$dir/VERSION")" \
             'Libs: -L${prefix}/lib -lsqlite3' 'Cflags: -I${prefix}/include' > "$prefix/lib/pkgconfig/sqlite3.pc" ;;
    libxlsxwriter)
      # Its own copy of minizip (none is built for the target); MD5 from
      # libcrypto, whose MD5_* its own copy would clash with in one program.
      # Its wide-path file calls (UTF-8 names turned into UTF-16) are meant
      # for MSVC only: on mingw it would open a Chinese name in the ANSI
      # code page and fail. Turned on for mingw too.
      sed -i 's|^#undef _WIN32$|/* mingw: the wide-path calls too */|' "$dir/src/packager.c" "$dir/src/utility.c"
      sed -i 's|^    if(MSVC)$|    if(WIN32)|' "$dir/CMakeLists.txt"
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=ON \
            -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    libxml2)
      # Parsing only: no iconv (the seals' XML is UTF-8), no network, no programs.
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ICONV=OFF \
            -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_TESTS=OFF \
            -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    opencv)
      # Only core and imgproc, nothing they could do without: no codecs (the
      # host decodes its pictures itself), no parallel back-ends, no video.
      # Debian's tarball has no third-party downloads, so every part that
      # would fetch one is off.
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DBUILD_LIST=core,imgproc -DBUILD_TESTS=OFF \
            -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF \
            -DBUILD_opencv_python3=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_EIGEN=OFF \
            -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_QUIRC=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF \
            -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF \
            -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF \
            -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF \
            -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_1394=OFF -DWITH_GTK=OFF -DWITH_QT=OFF \
            -DBUILD_ZLIB=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF -DCV_TRACE=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
    nlohmann-json3)
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -DJSON_BuildTests=OFF -DJSON_Install=ON >&2
      cmake --install "$dir/b" >&2 ;;
    cpp-httplib)
      # The header-only form (Debian's binary package ships it split into a library).
      install -D -m644 "$dir/httplib.h" "$prefix/include/httplib.h" ;;
    googletest)
      cmake -S "$dir" -B "$dir/b" "${cmake_cross[@]}" -Dgtest_disable_pthreads=OFF >&2
      cmake --build "$dir/b" -j"$jobs" >&2 && cmake --install "$dir/b" >&2 ;;
  esac
}

for i in "${!sources[@]}"; do
  name="${sources[$i]}"
  stamp="$prefix/.stamps/$name"
  [ -f "$stamp" ] && continue
  start=$SECONDS
  log "building $name (${dscs[$i]})"
  dir="$(unpack "$name" "${dscs[$i]}")"
  if ! build_one "$name" "$dir" > "$work/$name.log" 2>&1; then
    tail -40 "$work/$name.log" >&2
    log "building $name failed (log: $work/$name.log)"
    exit 1
  fi
  rm -rf "$dir"
  echo "${dscs[$i]}" > "$stamp"
  log "built $name in $((SECONDS - start)) s"
done
if [ ! -f "$prefix/.stamps/webview2-sdk" ]; then
  start=$SECONDS
  log "restoring the WebView2 SDK"
  # Restored from a copy of the project file, so nothing is written into the clone.
  rm -rf "$work/webview2-sdk" && mkdir -p "$work/webview2-sdk"
  cp "$sdk_project" "$work/webview2-sdk/"
  if ! retry dotnet restore "$work/webview2-sdk/$(basename "$sdk_project")" --packages "$prefix/nuget" \
       > "$work/webview2-sdk.log" 2>&1; then
    tail -20 "$work/webview2-sdk.log" >&2
    log "restoring the WebView2 SDK failed"
    exit 1
  fi
  sdk="$(ls -d "$prefix"/nuget/microsoft.web.webview2/*/build/native | head -1)"
  # WebView2.h includes "EventToken.h"; mingw-w64 names it in lower case.
  mkdir -p "$prefix/include/webview2-shim"
  echo '#include <eventtoken.h>' > "$prefix/include/webview2-shim/EventToken.h"
  ln -sfn "$sdk" "$prefix/webview2"
  echo "$sdk" > "$prefix/.stamps/webview2-sdk"
  log "restored the WebView2 SDK in $((SECONDS - start)) s"
fi
rm -rf "$work"
echo "$prefix"
