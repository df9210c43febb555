find_package(PkgConfig REQUIRED)
pkg_check_modules(ZIRK_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(zirk_platform PRIVATE PkgConfig::ZIRK_XCB)
