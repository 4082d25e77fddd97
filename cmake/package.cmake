# The Debian package (`cpack -G DEB` in the build directory): the command, its manual page and the
# development files, installed under /usr.

# Values are written to CPackConfig.cmake as they are (backslashes included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME tagloom)
set(CPACK_PACKAGE_VENDOR "tagloom developers")
set(CPACK_PACKAGE_CONTACT "tagloom developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert early HTML documents to complete LaTeX documents")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tagloom reads HTML documents written with the early tag set of the Web and\n"
  "writes one complete LaTeX document for each, for LaTeX's \\documentstyle\n"
  "generation. The package also holds the conversion library, its header and a\n"
  "CMake package for programs that embed the converter.")
# The package carries the program's own version text; the numbers are the CMake package's.
set(CPACK_PACKAGE_VERSION ${TAGLOOM_VERSION_TEXT})
set(CPACK_PACKAGE_VERSION_MAJOR ${TAGLOOM_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${TAGLOOM_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${TAGLOOM_VERSION_PATCH})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME tagloom)
set(CPACK_DEBIAN_PACKAGE_VERSION ${TAGLOOM_VERSION_TEXT})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tagloom developers")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: worked out from the binary when dpkg-shlibdeps is there, else the C and C++ runtimes.
find_program(TAGLOOM_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(TAGLOOM_DPKG_SHLIBDEPS)
if(TAGLOOM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/")

include(CPack)
