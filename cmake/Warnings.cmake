# quillet_warnings(target): the project's warning set, applied to every target
# of our own (never to third-party code).
function(quillet_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(QUILLET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quillet_sanitizer_settings(target): in a ThreadSanitizer build, compiles the sanitizer's
# settings (tools/sanitizers/TsanSettings.cpp) into an executable. They are a source of the
# executable, not a library member: nothing refers to them, so a linker would leave them out
# of an archive.
function(quillet_sanitizer_settings target)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/sanitizers/TsanSettings.cpp)
  endif()
endfunction()
