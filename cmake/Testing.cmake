include(GoogleTest)

# quillet_test_environment(name outvar [var=value ...])
# The environment of the tests of one executable: the offscreen platform, no session bus, and
# a private home, emptied at each configure. Settings and run journals written by the program
# under test land there, never in the home of the user running the suite, and never carry
# over from an older build's run. Caches (fonts, the GStreamer registry) are shared by all test
# executables of the build. Extra variables come last and win.
function(quillet_test_environment NAME OUTVAR)
  set(home "${PROJECT_BINARY_DIR}/test-home/${NAME}")
  file(REMOVE_RECURSE "${home}")
  file(MAKE_DIRECTORY "${home}/.config" "${home}/.local/state" "${home}/.local/share"
       "${PROJECT_BINARY_DIR}/test-home/.cache")
  set(${OUTVAR}
      "QT_QPA_PLATFORM=offscreen"
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-session-bus"
      "HOME=${home}"
      "XDG_CONFIG_HOME=${home}/.config"
      "XDG_STATE_HOME=${home}/.local/state"
      "XDG_DATA_HOME=${home}/.local/share"
      "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-home/.cache"
      ${ARGN}
      PARENT_SCOPE)
endfunction()

# quillet_add_test(NAME name SOURCES ... LIBS ... [ENV var=value ...] [TIMEOUT s])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Its tests run in quillet_test_environment's environment: Qt's offscreen platform, a
# private HOME and XDG folders, and no session bus (the tests that need one start a
# private dbus-daemon).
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
  quillet_test_environment(${T_NAME} T_ALL_ENV ${T_ENV})
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    TEST_LIST ${T_NAME}_TESTS
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The environment is set by a script that CTest reads after the discovered tests: the
  # discovery passes its PROPERTIES on as a flat list, so a list-valued ENVIRONMENT given there
  # would keep only its first variable.
  set(T_ENV_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake")
  file(WRITE "${T_ENV_SCRIPT}"
       "if(${T_NAME}_TESTS)\n"
       "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${T_ALL_ENV}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${T_ENV_SCRIPT}")
endfunction()
