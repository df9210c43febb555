# The avatar store decodes pictures: JPEG through libjpeg, PNG and GIF
# through Qt's image readers (QImage only, no widgets).
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(JPEG REQUIRED)
target_link_libraries(zirk_core PUBLIC Qt6::Gui PRIVATE JPEG::JPEG)
