# Tests of the option records and the encoder component.
quillet_add_test(NAME test_media_options
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_records.cpp
  LIBS quillet_media Qt6::Core
  TIMEOUT 120)

quillet_add_test(NAME test_media_encoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_tasks.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.h
  LIBS quillet_media Qt6::Core
  TIMEOUT 300)

# Every preset as the preset tables' builders make it: a test per format.
quillet_add_test(NAME test_media_encoder_catalogue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_catalogue.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.h
  LIBS quillet_convert_core quillet_media Qt6::Core
  TIMEOUT 900)

quillet_add_test(NAME test_media_encoder_damaged
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_damaged.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaFixtures.h
  LIBS quillet_media Qt6::Core
  TIMEOUT 300)

quillet_add_test(NAME test_media_pipeline_queues
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_queues.cpp
  LIBS quillet_media Qt6::Core
  TIMEOUT 120)
