# The Debian package (CPack's DEB generator): everything `cmake --install`
# lays out (cmake/Install.cmake) under /usr, with libvisa.so and libvisa.so.1
# always, so that VISA clients find instlink by the standard name.
#   scripts/package.sh                  configures build-package/ for /usr and packs
#   cd build && cpack -G DEB            packs this build tree
# The package runs nothing at install or removal (no maintainer scripts):
# dpkg places and removes its files, and libc's ldconfig trigger, which the
# package only activates, refreshes the library cache.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmar)
set(CPACK_PACKAGE_CONTACT "${VELMAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Every component of the install: the default ones and the visa_link that a
# plain `cmake --install` leaves out unless VELMAR_VISA_LINK is on.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};visa_link;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VISA library and virtual instruments for Velmar receivers")
# The extended description under that summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "instlink is a VISA library (libinstlink.so, also installed as libvisa.so)
that turns a networked Velmar RF receiver into SCPI-programmable virtual
instruments: the resource suffix ::NFM gives a noise-figure meter, ::SAM a
spectrum analyser. The package holds the libraries, the receiver simulator
rxsim with its scenarios, the console clients, the C and C++ headers with
the CMake package and pkg-config file, the Python examples and the
documents (the SCPI command reference among them).")
# The run-time dependencies from the libraries and programs themselves
# (dpkg-shlibdeps: FFTW, the C and C++ runtimes); our own libraries are
# found in the package. The shlibs file lets packages built against this one
# depend on it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The Python examples run with Debian's PyVISA and matplotlib; nothing else does.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pyvisa, python3-matplotlib")
# The libraries and programs without their symbols (the build tree keeps them).
set(CPACK_STRIP_FILES ON)
# No maintainer scripts: cmake/PackageScripts.cmake trades CPack's ldconfig
# calls for libc's trigger.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageScripts.cmake)
# Directories root-owned and 0755 in the package, files as installed.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
include(CPack)
