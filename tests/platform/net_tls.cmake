# The TLS test makes certificates and runs a server with OpenSSL itself.
find_package(OpenSSL 3.0 REQUIRED)
target_link_libraries(${_name} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
