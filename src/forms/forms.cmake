# The four window forms, compiled by uic (AUTOUIC) into kvt_forms. Users include them through
# mainwindow_ui.h, graphics_ui.h, settings_ui.h and updates_ui.h: a direct #include "ui_*.h" in a
# target with AUTOUIC on makes that target's uic step look for the .ui file and fail (or, given
# the search path, build a second copy without the options below). With AUTOUIC off, the
# generated ui_*.h are on the include path as well.
#
# The updates form's generated class is Ui_DialogUpdates: a second Ui_DialogSettings would be a
# second definition of one class, and the linker would silently keep one of them. Its texts
# still translate under "DialogSettings", through uic's -tr option and kvt_dialog_settings_tr.
add_library(kvt_forms STATIC
    mainwindow.ui
    graphics.ui
    settings.ui
    updates.ui
    mainwindow_ui.h
    graphics_ui.h
    settings_ui.h
    updates_ui.h
    chart_host.cpp
    chart_host.h
    dialog_settings_tr.cpp
    dialog_settings_tr.h)
set_property(TARGET kvt_forms PROPERTY AUTOUIC ON)
set_source_files_properties(updates.ui PROPERTIES AUTOUIC_OPTIONS "-tr;kvt_dialog_settings_tr")
# The generated ui_*.h land in the autogen include folder; users need it on their include path.
get_target_property(kvt_forms_autogen_dir kvt_forms AUTOGEN_BUILD_DIR)
if(NOT kvt_forms_autogen_dir)
    set(kvt_forms_autogen_dir ${CMAKE_CURRENT_BINARY_DIR}/kvt_forms_autogen)
endif()
get_property(kvt_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(kvt_multi_config)
    set(kvt_forms_ui_include ${kvt_forms_autogen_dir}/include_$<CONFIG>)
else()
    set(kvt_forms_ui_include ${kvt_forms_autogen_dir}/include)
endif()
target_include_directories(kvt_forms PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}
    $<BUILD_INTERFACE:${kvt_forms_ui_include}>)
target_link_libraries(kvt_forms PUBLIC Qt::Widgets kvt_readout)
