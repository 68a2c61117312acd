# The emulated tester's bootloader set up for the flashers: shared by the flasher and update
# suites and the benchmarks.
add_library(kvt_test_bootloader STATIC
    ${CMAKE_CURRENT_LIST_DIR}/emulated_bootloader.cpp ${CMAKE_CURRENT_LIST_DIR}/emulated_bootloader.h)
target_include_directories(kvt_test_bootloader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_bootloader PUBLIC kvt_flasher kvt_test_ymodem kvt_test_emulator)
