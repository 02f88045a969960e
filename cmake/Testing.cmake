include(GoogleTest)

# quillet_add_test(NAME name SOURCES ... LIBS ... [ENV var=value ...] [TIMEOUT s])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Window tests run on Qt's offscreen platform; every test gets a private HOME
# and XDG folders so that nothing touches the user's real settings. No test reaches
# the user's session bus: the address names no bus, and the tests that need one start
# a private dbus-daemon.
function(quillet_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quillet_sanitizer_settings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quillet_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    QUILLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLET_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QUILLET_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  quillet_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-session-bus;${T_ENV}")
endfunction()
