# The emulated tester on a pseudo-terminal and the fake port enumerator, for every suite that
# talks to a device, and for tools/kvt-emulator.
add_library(kvt_test_emulator STATIC
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator.h
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator_frames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator_frames.h
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kvt_emulator_line.h
    ${CMAKE_CURRENT_LIST_DIR}/fake_port_enumerator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_port_enumerator.h
    ${CMAKE_CURRENT_LIST_DIR}/fake_clock.h
    ${CMAKE_CURRENT_LIST_DIR}/denied_port_node.h)
target_include_directories(kvt_test_emulator PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_emulator PUBLIC kvt_device Qt::Core)
