# The YMODEM benchmark drives the emulated tester; without it there is nothing to measure.
if(TARGET kvt_test_emulator)
    target_link_libraries(ymodem_bench PRIVATE kvt_flasher kvt_test_ymodem kvt_test_fakeport kvt_test_emulator)
else()
    set_target_properties(ymodem_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
