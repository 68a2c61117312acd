# The YMODEM benchmark drives the emulated tester.
target_link_libraries(ymodem_bench PRIVATE kvt_flasher kvt_test_bootloader kvt_test_fakeport)
