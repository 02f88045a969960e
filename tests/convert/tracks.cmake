# The tracks a conversion keeps (every sound and subtitle track, chapters, tags, cover) and the
# line that names what it left out: quillet-cli on generated files, checked with ffprobe and
# played by GStreamer.
if(TARGET quillet-cli)
  quillet_add_test(NAME test_convert_tracks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracks_e2e.cpp
    LIBS quillet_media Qt6::Core
    ENV XDG_STATE_HOME=${PROJECT_BINARY_DIR}/tests/state-tracks DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/no-system-bus
    TIMEOUT 600)
  add_dependencies(test_convert_tracks quillet-cli)
endif()
