# Message rendering draws into the rich-text views of platform/richview.
target_link_libraries(zirk_windows PUBLIC zirk_richview)
