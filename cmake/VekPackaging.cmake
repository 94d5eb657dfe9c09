# Install layout and the release packages made with CPack:
#   Linux:   cpack -G DEB  ->  vek_<version>_<arch>.deb (program and manual page)
#   Windows: cpack -G ZIP  ->  vek-<version>-win64.zip (vek.exe, README, example dump)
include(GNUInstallDirs)

if(WIN32)
  # Unpacked anywhere and run from there: everything side by side.
  install(TARGETS vek RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES examples/example.syx DESTINATION examples)
else()
  install(TARGETS vek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/vek.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(VEK_PACKAGE_MAINTAINER "VEK developers" CACHE STRING
    "Maintainer named in the Debian package, as Name <address>")

set(CPACK_PACKAGE_NAME vek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Listings of QY10 bulk dumps")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Reads a file of MIDI System Exclusive bulk-dump messages from a QY10 pocket "
       "sequencer and writes a hex dump, a decoded listing, an SC-like arrangement text "
       "or a QYT text of it.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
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
