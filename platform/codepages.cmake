find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(zirk_platform PUBLIC ICU::uc)
