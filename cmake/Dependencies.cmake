# Every dependency comes from Debian 12's packages (see tools/bootstrap).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Multimedia DBus Test)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# FFmpeg: headers only. The libraries are opened at run time with dlopen, so no
# target links them; the include directories come from the -dev packages.
pkg_check_modules(FFMPEG_HEADERS REQUIRED
  libavcodec>=59 libavformat>=59 libavutil>=57 libswscale>=6 libswresample>=4 libavfilter>=8)
add_library(ffmpeg_headers INTERFACE)
target_include_directories(ffmpeg_headers SYSTEM INTERFACE ${FFMPEG_HEADERS_INCLUDE_DIRS})

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET duktape)

find_package(GTest REQUIRED)
