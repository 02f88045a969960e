# Tests of the conversion run: the estimate, per-file and join runs with the real encoder,
# cancelling, names within a run, a run with nothing queued; the progress page offscreen.
quillet_add_test(NAME test_convert_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_core.cpp ${CMAKE_CURRENT_LIST_DIR}/inputlist_fixtures.cpp
  LIBS quillet_convert_core
  TIMEOUT 300)

quillet_add_test(NAME test_convert_run_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_page.cpp ${CMAKE_CURRENT_LIST_DIR}/inputlist_fixtures.cpp
  LIBS quillet_convert Qt6::Test
  TIMEOUT 300)
