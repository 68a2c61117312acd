# The main chart: curves, Y ranges, time axis, crosshair and the overview strip (LiveChart).
if(NOT TARGET kvt_forms OR NOT TARGET kvt_custom)
    return()
endif()
add_library(kvt_gui_chart STATIC
    ${CMAKE_CURRENT_LIST_DIR}/chart_math.cpp ${CMAKE_CURRENT_LIST_DIR}/chart_math.h
    ${CMAKE_CURRENT_LIST_DIR}/time_axis.cpp ${CMAKE_CURRENT_LIST_DIR}/time_axis.h
    ${CMAKE_CURRENT_LIST_DIR}/overview_strip.cpp ${CMAKE_CURRENT_LIST_DIR}/overview_strip.h
    ${CMAKE_CURRENT_LIST_DIR}/live_chart.cpp ${CMAKE_CURRENT_LIST_DIR}/live_chart.h
    ${CMAKE_CURRENT_LIST_DIR}/live_chart_crosshair.cpp)
target_include_directories(kvt_gui_chart PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_gui_chart PUBLIC kvt_gui kvt_custom kvt_forms)
kvt_add_translation_sources(mainwindow_en
    ${CMAKE_CURRENT_LIST_DIR}/chart_math.cpp
    ${CMAKE_CURRENT_LIST_DIR}/live_chart.cpp)
