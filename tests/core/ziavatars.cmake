# The avatar tests make their JPEG pictures with libjpeg.
find_package(JPEG REQUIRED)
target_link_libraries(${_name} PRIVATE JPEG::JPEG)
