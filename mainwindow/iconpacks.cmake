# Icon packs and smiley sets are zip archives, read with zlib's minizip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(zirk_windows PUBLIC PkgConfig::MINIZIP)
