# The sticky-note tests check their cipher against Crypto++ itself (the
# program loads it only as a module).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TEST_CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
target_link_libraries(${_name} PRIVATE PkgConfig::TEST_CRYPTOPP)
