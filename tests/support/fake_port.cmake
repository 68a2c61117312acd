# Scripted in-memory port object for unit tests of code that talks to the tester.
add_library(kvt_test_fakeport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_serial_port.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_serial_port.h)
target_include_directories(kvt_test_fakeport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_fakeport PUBLIC kvt_device Qt::Core)
