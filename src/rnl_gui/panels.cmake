# The device data panels (status grid, protocol pages) and the serial-number and version
# queries: a helper the main window owns.
add_library(kvt_gui_panels STATIC
    ${CMAKE_CURRENT_LIST_DIR}/device_panels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_panels.h
    ${CMAKE_CURRENT_LIST_DIR}/device_panels_temps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_panels_temps.h
    ${CMAKE_CURRENT_LIST_DIR}/device_queries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_queries.h)
target_include_directories(kvt_gui_panels PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_gui_panels PUBLIC kvt_gui kvt_forms kvt_controller)
if(COMMAND kvt_add_translation_sources)
    kvt_add_translation_sources(mainwindow_en
        ${CMAKE_CURRENT_LIST_DIR}/device_panels.cpp ${CMAKE_CURRENT_LIST_DIR}/device_queries.cpp)
endif()
