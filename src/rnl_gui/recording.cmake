# Recording and buffer dump, battery simulation and the result graph window.
if(NOT TARGET kvt_forms OR NOT TARGET kvt_custom)
    return()
endif()
add_library(kvt_gui_recording STATIC
    ${CMAKE_CURRENT_LIST_DIR}/number_format.h
    ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp ${CMAKE_CURRENT_LIST_DIR}/recorder.h
    ${CMAKE_CURRENT_LIST_DIR}/battery_model.cpp ${CMAKE_CURRENT_LIST_DIR}/battery_model.h
    ${CMAKE_CURRENT_LIST_DIR}/battery_simulation.cpp ${CMAKE_CURRENT_LIST_DIR}/battery_simulation.h
    ${CMAKE_CURRENT_LIST_DIR}/polynomial_fit.cpp ${CMAKE_CURRENT_LIST_DIR}/polynomial_fit.h
    ${CMAKE_CURRENT_LIST_DIR}/result_graph_window.cpp ${CMAKE_CURRENT_LIST_DIR}/result_graph_window.h)
target_include_directories(kvt_gui_recording PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_gui_recording PUBLIC kvt_gui kvt_custom kvt_forms kvt_controller
    PRIVATE Eigen3::Eigen)
if(COMMAND kvt_add_translation_sources)
    kvt_add_translation_sources(mainwindow_en
        ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
        ${CMAKE_CURRENT_LIST_DIR}/battery_simulation.cpp)
    kvt_add_translation_sources(en_US ${CMAKE_CURRENT_LIST_DIR}/result_graph_window.cpp)
endif()
