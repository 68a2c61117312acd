# Scripted answers for the prompt seam: tests answer boxes and file dialogs without a modal loop.
add_library(kvt_test_prompts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/scripted_prompts.cpp ${CMAKE_CURRENT_LIST_DIR}/scripted_prompts.h)
target_include_directories(kvt_test_prompts PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kvt_test_prompts PUBLIC kvt_widgets)
