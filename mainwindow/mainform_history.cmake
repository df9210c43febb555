# The main window plays event sounds through platform/sound.
target_link_libraries(zirk_windows PUBLIC zirk_sound)
