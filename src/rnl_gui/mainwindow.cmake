# The main window: shell, sample pipeline, acquisition thread object, connect and disconnect,
# and the two device dialogs.
if(TARGET kvt_forms AND TARGET kvt_custom)
    add_library(kvt_mainwindow STATIC
        ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow.h
        ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow_pipeline.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow_connect.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rnl_thread.h
        ${CMAKE_CURRENT_LIST_DIR}/rnl_thread.cpp
        ${CMAKE_CURRENT_LIST_DIR}/device_dialogs.h
        ${CMAKE_CURRENT_LIST_DIR}/device_dialogs.cpp)
    target_include_directories(kvt_mainwindow PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(kvt_mainwindow PUBLIC kvt_gui kvt_gui_chart kvt_gui_panels kvt_gui_qi
        kvt_gui_windows kvt_gui_recording kvt_custom kvt_forms kvt_controller)
    if(COMMAND kvt_add_translation_sources)
        kvt_add_translation_sources(mainwindow_en
            ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow.cpp
            ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow_pipeline.cpp
            ${CMAKE_CURRENT_LIST_DIR}/rnl_mainwindow_connect.cpp
            ${CMAKE_CURRENT_LIST_DIR}/device_dialogs.cpp)
    endif()
endif()
