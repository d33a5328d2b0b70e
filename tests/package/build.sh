# Shared by the package tests: the release build they package and install.
#   NBL_PKG_BUILD=dir   the build folder (default build-pkg)
pkg_build_dir() {
  echo "${NBL_PKG_BUILD:-$top/build-pkg}"
}

# pkg_build: configures and builds the release programs (no test suites).
pkg_build() {
  local dir
  dir=$(pkg_build_dir)
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNBL_WERROR=ON -DNBL_TESTS=OFF \
    >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target Nimbrel nimbrel-replay >/dev/null
}
