# The chat window's view and editor are rich-text controls of platform/richview.
target_link_libraries(zirk_windows PUBLIC zirk_richview)
