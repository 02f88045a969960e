# Tests of the format catalogue and the output page.
quillet_add_test(NAME test_convert_catalogue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_logic.cpp
  LIBS quillet_convert_core
  TIMEOUT 60)


# The output page's format widget, offscreen, with screenshots in the build tree.
quillet_add_test(NAME test_convert_catalogue_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_page.cpp
  LIBS quillet_convert Qt6::Test
  TIMEOUT 120)
