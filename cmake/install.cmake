# Installation layout, the CMake package for find_package(tagloom) and the Debian package.
#
#   bin/tagloom                          the command
#   share/man/man1/tagloom.1             its manual page
#   include/tagloom/tagloom.hpp          the library's public header, and version.hpp beside it
#   lib/libtagloom.a                     the conversion library
#   lib/cmake/tagloom/                   tagloomConfig.cmake, tagloomConfigVersion.cmake and the
#                                        exported target tagloom::tagloom
#
# Everything is installed relative to the prefix, so an installed tree (or an unpacked Debian
# package) can be moved and still be found through CMAKE_PREFIX_PATH.
#
# Two components: "runtime" (the command and its manual page) and "development" (header,
# library, CMake package). A plain `cmake --install` installs both.

include(CMakePackageConfigHelpers)

# The CMake package's version is the project's.
set(TAGLOOM_PACKAGE_VERSION "${PROJECT_VERSION}")

# Where tagloomConfig.cmake goes, relative to the prefix (tests/install assumes the same place).
set(TAGLOOM_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tagloom")

# The public header needs C++17 (string_view, inline variables); consumers get that requirement
# from the imported target. The library itself is still built as C++20.
target_compile_features(tagloom_core INTERFACE cxx_std_17)

install(TARGETS tagloom
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

set(tagloom_man_page ${PROJECT_SOURCE_DIR}/man/tagloom.1)
if(NOT EXISTS ${tagloom_man_page})
  message(FATAL_ERROR "man/tagloom.1 is missing; the installation and the package need it")
endif()
install(FILES ${tagloom_man_page}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(TARGETS tagloom_core EXPORT tagloomTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tagloom
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/include/tagloom/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tagloom COMPONENT development)
install(EXPORT tagloomTargets
  NAMESPACE tagloom::
  FILE tagloomTargets.cmake
  DESTINATION ${TAGLOOM_INSTALL_CMAKEDIR} COMPONENT development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tagloomConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tagloomConfig.cmake
  INSTALL_DESTINATION ${TAGLOOM_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the library's interface, so a request for 0.9 is
# met by any 0.9.x and by nothing else.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tagloomConfigVersion.cmake
  VERSION ${TAGLOOM_PACKAGE_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tagloomConfig.cmake
  ${PROJECT_BINARY_DIR}/tagloomConfigVersion.cmake
  DESTINATION ${TAGLOOM_INSTALL_CMAKEDIR} COMPONENT development)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
