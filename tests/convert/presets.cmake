# Tests of the preset tables, the option builders and the output names.
quillet_add_test(NAME test_convert_presets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/presets_names.cpp
  LIBS quillet_convert_core
  TIMEOUT 120)

# Every preset converted end to end and checked with ffprobe. It needs the encoder component;
# each preset is a test of its own.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/media/FFEncode.h)
  quillet_add_test(NAME test_convert_presets_e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets_e2e_conversion.cpp
    LIBS quillet_convert_core
    TIMEOUT 600)
endif()
