# The Debian package tandrel-bridge_<version>_<arch>.deb (CPack's DEB generator), made by
# `scripts/build.sh --deb`. Only with -DTANDREL_DEB=ON: the install rules below belong to the
# component "deb" and install under /usr, apart from the bundle's own install rule into
# TANDREL_VST3_INSTALL_DIR (component "Unspecified"), which `scripts/build.sh --install` uses.
#
# The package holds
#   /usr/lib/vst3/TandrelBridge.vst3/            the whole bundle (moduleinfo.json included)
#   /usr/bin/tandrel-companion                   with /usr/share/man/man1/tandrel-companion.1.gz
#   /usr/share/doc/tandrel-bridge/               copyright, changelog.gz, protocol.md, demo.mid
#   /usr/share/lintian/overrides/tandrel-bridge  the lintian findings we accept, each explained
# Its dependencies come from dpkg-shlibdeps; the binaries are built with debug information
# (scripts/build.sh passes dpkg-buildflags), which CPack moves into tandrel-bridge-dbgsym_*.ddeb
# before it strips them.

option(TANDREL_DEB "Install rules and CPack settings of the Debian package (scripts/build.sh --deb)" OFF)
if(NOT TANDREL_DEB)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TANDREL_HELP2MAN help2man REQUIRED)
find_program(TANDREL_GZIP gzip REQUIRED)

set(_deb_source ${PROJECT_SOURCE_DIR}/packaging/deb)
set(_deb_build ${PROJECT_BINARY_DIR}/packaging)
set(_deb_doc share/doc/tandrel-bridge)

# The manual page, from the program's own help (see packaging/deb/manpage.py).
add_custom_command(OUTPUT ${_deb_build}/tandrel-companion.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_deb_build}
  COMMAND Python3::Interpreter ${_deb_source}/manpage.py
          --companion $<TARGET_FILE:tandrel-companion> --include ${_deb_source}/tandrel-companion.h2m
          --changelog ${_deb_source}/changelog --output ${_deb_build}/tandrel-companion.1.gz
  DEPENDS tandrel-companion ${_deb_source}/manpage.py ${_deb_source}/tandrel-companion.h2m
          ${_deb_source}/changelog
  COMMENT "Manual page tandrel-companion.1.gz"
  VERBATIM)
# Debian wants documentation compressed with no name or time in the header.
add_custom_command(OUTPUT ${_deb_build}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_deb_build}
  COMMAND sh -c "${TANDREL_GZIP} -9nc \"$1\" > \"$2\"" gzip ${_deb_source}/changelog ${_deb_build}/changelog.gz
  DEPENDS ${_deb_source}/changelog
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(tandrel-deb-files ALL
  DEPENDS ${_deb_build}/tandrel-companion.1.gz ${_deb_build}/changelog.gz)

get_target_property(_deb_bundle TandrelBridge TANDREL_BUNDLE_DIR)
# Files 0644 (the module too: it is loaded, never run), folders 0755, as Debian's policy asks.
install(DIRECTORY ${_deb_bundle} DESTINATION lib/vst3 COMPONENT deb EXCLUDE_FROM_ALL
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tandrel-companion RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_deb_build}/tandrel-companion.1.gz DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_deb_source}/copyright ${_deb_build}/changelog.gz ${PROJECT_SOURCE_DIR}/docs/protocol.md
              ${PROJECT_SOURCE_DIR}/examples/demo.mid
        DESTINATION ${_deb_doc} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_deb_source}/lintian-overrides DESTINATION share/lintian/overrides RENAME tandrel-bridge
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# Only the package's component, installed under /usr.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME tandrel-bridge)
set(CPACK_PACKAGE_VENDOR "Tandrel Music, Inc.")
set(CPACK_PACKAGE_VERSION ${TANDREL_VERSION_SHORT})
# No comma in the name: in the Maintainer field a comma separates two addresses.
set(CPACK_PACKAGE_CONTACT "Tandrel Music <packages@tandrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VST 3 instrument that plays a companion program's loops in time")
# The extended description: CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tandrel Bridge is a VST 3 instrument plug-in that connects a digital audio
workstation with a separate companion program that generates music. The
plug-in serves the companion on 127.0.0.1:12345, emits its notes and control
changes on the host's instrument track at the exact samples where the host's
position passes them, and reports the host's tempo, transport and chords back.
.
This package contains the plug-in bundle for VST 3 hosts and tandrel-companion,
the reference companion program, which plays Standard MIDI Files as the
plug-in's loop.")
set(CPACK_DEBIAN_PACKAGE_NAME tandrel-bridge)
set(CPACK_DEBIAN_PACKAGE_VERSION ${TANDREL_VERSION_SHORT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tandrel.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack strips the binaries itself once it has copied their debug information into the -dbgsym
# package; stripped first, they would leave it nothing to keep.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${_deb_source}/remove-comments.cmake)
include(CPack)
