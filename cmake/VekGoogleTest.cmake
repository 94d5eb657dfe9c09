# GoogleTest built from source in the build tree. A cross build cannot link
# the host's libgtest, so for one it takes Debian's sources (package
# googletest, /usr/src/googletest) unless VEK_GTEST_SOURCE names others.
# Leaves GTest::gtest_main defined when it built the library.
if(NOT DEFINED VEK_GTEST_SOURCE AND CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(VEK_GTEST_SOURCE /usr/src/googletest)
endif()
set(VEK_GTEST_SOURCE "${VEK_GTEST_SOURCE}" CACHE PATH
    "GoogleTest sources to build with the tests (empty: use the installed GoogleTest)")

if(VEK_GTEST_SOURCE AND NOT TARGET GTest::gtest_main)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VEK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own code is not held to this project's warning set.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  set(GTest_FOUND TRUE)
endif()
