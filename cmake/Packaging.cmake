# Desktop integration and the Debian package.
#
# `cmake --install` puts the programs into bin/ and everything else under share/: the files
# the programs read (branding, icon, sounds) in share/quillet, which the programs find as
# ../share/quillet beside their own folder, so an installation under any prefix runs as it
# is. The package is that installation under /usr:
#
#   cmake --build build/default --target package    ->  build/default/quillet_<version>_amd64.deb
#
# Data goes to /usr/share/quillet rather than everything into /usr/lib/quillet with links in
# /usr/bin: the files are the same on every architecture, which is what /usr/share is for,
# and the programs keep their real place in /usr/bin (no links for lintian or the desktop's
# launcher to resolve).
include(GNUInstallDirs)

set(QUILLET_DESKTOP_ID org.example.Quillet)
set(QUILLET_HOMEPAGE https://quillet.example.org/)
set(QUILLET_MAINTAINER "The Quillet developers <maintainers@quillet.example.org>")
# The FFmpeg libraries are opened with dlopen, so nothing finds them from the executables:
# the package names them. They match the loader's table (src/media/FFLoad.cpp), whose error
# for a library found nowhere names the package to install.
set(QUILLET_FFMPEG_PACKAGES
  libavutil57 libswresample4 libswscale6 libavcodec59 libavformat59 libavfilter8)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(out ${PROJECT_BINARY_DIR}/packaging)

# Manual pages and the Debian changelog are installed compressed (gzip -9n: no name, no
# time stamp, so a rebuild gives the same bytes).
set(compressed)
foreach(src man/quillet.1 man/quillet-cli.1 debian/changelog)
  get_filename_component(name ${src} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  add_custom_command(OUTPUT ${out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND gzip -9nc ${pkg}/${src} > ${out}/${name}.gz
    DEPENDS ${pkg}/${src}
    COMMENT "Compressing ${src}")
  list(APPEND compressed ${out}/${name}.gz)
endforeach()
add_custom_target(quillet_packaging_files ALL DEPENDS ${compressed})

configure_file(${pkg}/${QUILLET_DESKTOP_ID}.metainfo.xml.in
  ${out}/${QUILLET_DESKTOP_ID}.metainfo.xml @ONLY)

install(FILES ${pkg}/${QUILLET_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${out}/${QUILLET_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${out}/quillet.1.gz ${out}/quillet-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/bash-completion/quillet-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${pkg}/debian/copyright ${out}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillet)

# The package.
list(JOIN QUILLET_FFMPEG_PACKAGES ", " ffmpeg_depends)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillet developers")
set(CPACK_PACKAGE_CONTACT ${QUILLET_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video downloader and audio/video converter")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillet is a wizard window that downloads videos from a video site, given\n\
watch links, choosing each video's stream by a quality preference, and that\n\
converts audio and video files into 25 output formats for plain video, for\n\
devices and for audio, each with a fixed list of quality presets.\n\
.\n\
The quillet-cli program converts, probes and downloads without a window.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLET_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUILLET_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${ffmpeg_depends})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
