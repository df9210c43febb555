# platform/http: libcurl.
find_package(CURL REQUIRED)
target_link_libraries(zirk_platform PRIVATE CURL::libcurl)
