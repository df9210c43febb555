# platform/net: POSIX sockets and OpenSSL.
find_package(OpenSSL 3.0 REQUIRED)
target_link_libraries(zirk_platform PRIVATE OpenSSL::SSL OpenSSL::Crypto)
