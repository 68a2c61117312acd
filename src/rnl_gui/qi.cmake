# Qi controls, online compensation controls and the system-settings dialog.
if(TARGET kvt_forms AND TARGET kvt_custom)
    add_library(kvt_gui_qi STATIC
        ${CMAKE_CURRENT_LIST_DIR}/unit_conversion.cpp ${CMAKE_CURRENT_LIST_DIR}/unit_conversion.h
        ${CMAKE_CURRENT_LIST_DIR}/qi_controls.cpp ${CMAKE_CURRENT_LIST_DIR}/qi_controls.h
        ${CMAKE_CURRENT_LIST_DIR}/compensation_controls.cpp ${CMAKE_CURRENT_LIST_DIR}/compensation_controls.h
        ${CMAKE_CURRENT_LIST_DIR}/rnl_settings.cpp ${CMAKE_CURRENT_LIST_DIR}/rnl_settings.h)
    target_include_directories(kvt_gui_qi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(kvt_gui_qi PUBLIC kvt_gui kvt_custom kvt_forms kvt_controller)
    if(COMMAND kvt_add_translation_sources)
        kvt_add_translation_sources(en_US ${CMAKE_CURRENT_LIST_DIR}/rnl_settings.cpp)
        kvt_add_translation_sources(mainwindow_en ${CMAKE_CURRENT_LIST_DIR}/qi_controls.cpp
            ${CMAKE_CURRENT_LIST_DIR}/compensation_controls.cpp)
    endif()
endif()
