# Tests of the input list: row texts, adding files through the probe, drop filter and
# action rules; the file list page offscreen.
quillet_add_test(NAME test_convert_inputlist
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inputlist_core.cpp ${CMAKE_CURRENT_LIST_DIR}/inputlist_fixtures.cpp
  LIBS quillet_convert_core
  TIMEOUT 120)

quillet_add_test(NAME test_convert_inputlist_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inputlist_page.cpp ${CMAKE_CURRENT_LIST_DIR}/inputlist_fixtures.cpp
  LIBS quillet_convert Qt6::Test
  TIMEOUT 120)
