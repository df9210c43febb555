# platform/crypto: Crypto++.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
target_link_libraries(zirk_platform PRIVATE PkgConfig::CRYPTOPP)
