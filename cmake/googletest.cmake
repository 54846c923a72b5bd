# googletest.cmake - GoogleTest for the tests, from the first of:
#   - the sources in VESTRAL_GTEST_SOURCE (Debian's googletest package puts them in
#     /usr/src/googletest), built with whichever toolchain is active, so a cross build gets its own;
#   - an installed GTest package that find_package finds (Debian's libgtest-dev, for example).
# Defines GTest::gtest and GTest::gtest_main when one is there, and sets VESTRAL_GTEST_FOUND.
# -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON keeps the second one out.
set(VESTRAL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(VESTRAL_GTEST_FOUND OFF)
if(EXISTS ${VESTRAL_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VESTRAL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(VESTRAL_GTEST_FOUND ON)
  message(STATUS "GoogleTest: the sources in ${VESTRAL_GTEST_SOURCE}")
else()
  find_package(GTest QUIET)
  if(GTest_FOUND AND TARGET GTest::gtest AND TARGET GTest::gtest_main)
    set(VESTRAL_GTEST_FOUND ON)
    message(STATUS "GoogleTest: the installed GTest package ${GTest_VERSION}")
  endif()
endif()

# What turns the tests on where GoogleTest is missing.
set(VESTRAL_GTEST_REMEDY
  "sudo apt-get install googletest (or -DVESTRAL_GTEST_SOURCE=<a GoogleTest source folder>)")
