# Tests of the preset tables, the option builders and the output names.
quillet_add_test(NAME test_convert_presets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/presets_names.cpp
  LIBS quillet_convert_core
  TIMEOUT 120)
