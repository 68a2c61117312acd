# Loopback stand-in for the update server (cpp-httplib; Debian's build needs its pkg-config
# defines, so never include the header without this target), and a raw TCP server for replies
# that are not HTTP.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(kvt_test_http STATIC
    ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cpp ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.h
    ${CMAKE_CURRENT_LIST_DIR}/raw_reply_server.cpp ${CMAKE_CURRENT_LIST_DIR}/raw_reply_server.h)
target_include_directories(kvt_test_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_http PUBLIC Qt::Core PRIVATE PkgConfig::HTTPLIB)
