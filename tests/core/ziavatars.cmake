# The avatar tests make their pictures with libjpeg and Qt's image writers.
find_package(JPEG REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(${_name} PRIVATE JPEG::JPEG Qt6::Gui)
