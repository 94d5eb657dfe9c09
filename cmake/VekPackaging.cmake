# Install layout and the release packages made with CPack:
#   Linux:   cpack -G DEB  ->  vek_<version>_<arch>.deb (program and manual page)
#   Windows: cpack -G ZIP  ->  vek-<version>-win64.zip (vek.exe, README, example dump)
include(GNUInstallDirs)

if(WIN32)
  # Unpacked anywhere and run from there: everything side by side.
  install(TARGETS vek RUNTIME DESTINATION .)
  install(FILES README.md LICENSE doc/dump.schema.json DESTINATION .)
  install(FILES examples/example.syx DESTINATION examples)
else()
  install(TARGETS vek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual page and the changelog compressed as Debian keeps them:
  # gzip -9, without the name and time stamp that would make each build
  # differ. gzip is part of every Debian system; without it they stay plain.
  find_program(VEK_GZIP gzip)
  set(vek_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
  if(VEK_GZIP)
    set(vek_man ${vek_doc_dir}/vek.1.gz)
    set(vek_changelog ${vek_doc_dir}/changelog.gz)
    foreach(pair "vek.1;${vek_man}" "changelog;${vek_changelog}")
      list(GET pair 0 source)
      list(GET pair 1 packed)
      string(REGEX REPLACE "[.]gz$" "" plain ${packed})
      add_custom_command(
        OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${source} ${plain}
        COMMAND ${VEK_GZIP} -9 -n -f ${plain}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/${source}
        VERBATIM)
    endforeach()
  else()
    message(STATUS "gzip not found: the manual page and changelog are installed uncompressed")
    set(vek_man ${PROJECT_SOURCE_DIR}/doc/vek.1)
    set(vek_changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
  endif()
  add_custom_target(vek_docs ALL DEPENDS ${vek_man} ${vek_changelog})
  install(FILES ${vek_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # A native Debian package keeps the changelog as changelog.gz, and the
  # licence as copyright in the machine-readable format.
  install(FILES ${vek_changelog} doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The JSON Schema of option j's document and option w's input.
  install(FILES doc/dump.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(VEK_PACKAGE_MAINTAINER "VEK developers <vek-developers@example.org>" CACHE STRING
    "Maintainer named in the Debian package, as Name <address>")
if(NOT VEK_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(WARNING "VEK_PACKAGE_MAINTAINER is \"${VEK_PACKAGE_MAINTAINER}\"; the Debian package "
                  "needs Name <address>")
endif()

set(CPACK_PACKAGE_NAME vek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, check and convert QY10 bulk dumps to MIDI files")
# One line each as the Debian control file shows it: under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "VEK reads a file of MIDI System Exclusive bulk-dump messages from a QY10\n"
       "pocket sequencer and writes one of five listings of it on standard output:\n"
       "a hex dump, a plain decoded listing, a decoded listing of all information,\n"
       "an arrangement text in an SC-like format, or a QYT text.\n"
       "\n"
       "It also checks every block of a dump (checksum, byte count and data bytes)\n"
       "before the dump is sent back to the device, and exports the songs and\n"
       "patterns as Standard MIDI Files for a sequencer or a DAW.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(VEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
