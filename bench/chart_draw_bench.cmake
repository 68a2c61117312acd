target_link_libraries(chart_draw_bench PRIVATE kvt_gui_chart Qt::Widgets)
