# The smaller windows: the graphics-settings dialog, the floating monitor and the Qi log window.
# Built against the settings, the chart options and MainWindowHost, never the main window itself.
if(NOT TARGET kvt_forms OR NOT TARGET kvt_custom)
    message(STATUS "kvt_gui_windows skipped: it needs kvt_forms and kvt_custom")
    return()
endif()

set(kvt_gui_windows_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(kvt_gui_windows STATIC
    ${kvt_gui_windows_dir}/rnl_graphics.cpp ${kvt_gui_windows_dir}/rnl_graphics.h
    ${kvt_gui_windows_dir}/floating_window.cpp ${kvt_gui_windows_dir}/floating_window.h
    ${kvt_gui_windows_dir}/qi_log_window.cpp ${kvt_gui_windows_dir}/qi_log_window.h)
target_include_directories(kvt_gui_windows PUBLIC ${kvt_gui_windows_dir})
target_link_libraries(kvt_gui_windows PUBLIC kvt_gui kvt_custom kvt_forms kvt_controller)

if(COMMAND kvt_add_translation_sources)
    kvt_add_translation_sources(en_US
        ${kvt_gui_windows_dir}/rnl_graphics.cpp
        ${kvt_gui_windows_dir}/floating_window.cpp
        ${kvt_gui_windows_dir}/qi_log_window.cpp)
endif()
