# The store batch tests see the system syncs the default sync makes: the
# program's own calls of fsync and fdatasync go through wrappers that note
# them (tests/core/storebatch_test.cpp).
target_link_options(${_name} PRIVATE -Wl,--wrap=fdatasync -Wl,--wrap=fsync)
