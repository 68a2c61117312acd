# Stand-ins for the main window as the updates windows see it: the host (UpdatesHost) and the
# device windows it lends them.
add_library(kvt_test_updates_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_updates_host.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_updates_host.h
    ${CMAKE_CURRENT_LIST_DIR}/test_device_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device_windows.h)
target_include_directories(kvt_test_updates_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_updates_host PUBLIC kvt_updates kvt_device Qt::Widgets)
