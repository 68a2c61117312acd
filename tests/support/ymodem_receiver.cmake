# The bootloader's YMODEM receiver (byte level) and, on the emulated tester, its bootloader-mode
# peer.
add_library(kvt_test_ymodem STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ymodem_receiver.cpp ${CMAKE_CURRENT_LIST_DIR}/ymodem_receiver.h)
target_include_directories(kvt_test_ymodem PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_ymodem PUBLIC Qt::Core)
target_sources(kvt_test_ymodem PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ymodem_bootloader_peer.cpp ${CMAKE_CURRENT_LIST_DIR}/ymodem_bootloader_peer.h)
target_link_libraries(kvt_test_ymodem PUBLIC kvt_test_emulator)
