# The full system update drives the emulated tester and the loopback update server; without
# them there is nothing to measure.
if(TARGET kvt_test_bootloader)
    target_link_libraries(flasher_bench PRIVATE kvt_flasher kvt_test_bootloader kvt_test_http)
else()
    set_target_properties(flasher_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
