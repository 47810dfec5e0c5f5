# The SDK that `cmake --install build --prefix P` lays out:
#   P/lib       libinstlink.so with the extension libraries it loads from its
#               own folder (libvinstr.so, libfftsrv.so, libfft.so), versioned
#   P/lib/cmake/instlink   find_package(instlink): the target instlink::instlink
#   P/lib/pkgconfig/instlink.pc
#   P/include/instlink     visa.h, visa_types.h (C99 and C++)
#   P/bin       rxsim and the console clients
#   P/share/instlink       rxsim's scenarios and the Python examples
#   P/share/doc/velmar-instlink   the documents, copyright and changelog
# With VELMAR_VISA_LINK also P/lib/libvisa.so and libvisa.so.1, links to
# libinstlink.so: the names under which VISA clients (PyVISA's default
# ResourceManager()) look for "the" VISA library. The Debian package always
# holds them (cmake/Package.cmake); a prefix that may hold another vendor's
# VISA gets them only when asked, as the install component "visa_link":
#   cmake --install build --prefix P --component visa_link
include(CMakePackageConfigHelpers)

set(VELMAR_PACKAGE_NAME velmar-instlink)
set(VELMAR_PACKAGE_MAINTAINER "Velmar <maintainers@velmar.example>")
option(VELMAR_VISA_LINK "Install libvisa.so and libvisa.so.1 as links to libinstlink.so" OFF)

set(VELMAR_SHARED_LIBRARIES instlink vinstr fftsrv fft)
set(VELMAR_PROGRAMS rxsim hotcold_demo nfgain_demo spectrum_demo)

foreach(library IN LISTS VELMAR_SHARED_LIBRARIES)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endforeach()

install(TARGETS instlink EXPORT instlinkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES instlink/include/instlink/visa.h instlink/include/instlink/visa_types.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/instlink)
# The extensions beside instlink, with their unversioned names, which instlink loads.
foreach(library IN LISTS VELMAR_SHARED_LIBRARIES)
  if(TARGET ${library} AND NOT library STREQUAL "instlink")
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
foreach(program IN LISTS VELMAR_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(DIRECTORY sim/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/instlink/scenarios)
# An example to read and run with python3, not a program of the system.
install(FILES examples/python/nf_sweep.py DESTINATION ${CMAKE_INSTALL_DATADIR}/instlink/examples/python)

set(INSTLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/instlink)
install(EXPORT instlinkTargets NAMESPACE instlink:: DESTINATION ${INSTLINK_CMAKE_DIR})
configure_package_config_file(cmake/instlinkConfig.cmake.in ${CMAKE_BINARY_DIR}/instlinkConfig.cmake
                              INSTALL_DESTINATION ${INSTLINK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/instlinkConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/instlinkConfig.cmake ${CMAKE_BINARY_DIR}/instlinkConfigVersion.cmake
        DESTINATION ${INSTLINK_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that the tree
# may be installed under any prefix (cmake --install --prefix).
file(RELATIVE_PATH INSTLINK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" INSTLINK_PC_TO_PREFIX "${INSTLINK_PC_TO_PREFIX}")
configure_file(cmake/instlink.pc.in ${CMAKE_BINARY_DIR}/instlink.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/instlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# libvisa.so and libvisa.so.1: made here as relative links, installed as they are.
set(VELMAR_VISA_LINK_DIR ${CMAKE_BINARY_DIR}/visa_link)
file(MAKE_DIRECTORY ${VELMAR_VISA_LINK_DIR})
foreach(link libvisa.so libvisa.so.1)
  file(CREATE_LINK libinstlink.so ${VELMAR_VISA_LINK_DIR}/${link} SYMBOLIC)
endforeach()
if(VELMAR_VISA_LINK)
  set(VELMAR_VISA_LINK_DEFAULT "")
else()
  set(VELMAR_VISA_LINK_DEFAULT EXCLUDE_FROM_ALL)
endif()
install(FILES ${VELMAR_VISA_LINK_DIR}/libvisa.so ${VELMAR_VISA_LINK_DIR}/libvisa.so.1
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT visa_link ${VELMAR_VISA_LINK_DEFAULT})

# The documents: the command reference and the installation guide from docs/,
# each component's README.md under the component's name, the copyright and
# the changelog (gzip -9n: as Debian keeps it, and the same bytes every build).
set(VELMAR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VELMAR_PACKAGE_NAME})
install(FILES README.md docs/scpi.md docs/install.md DESTINATION ${VELMAR_DOC_DIR} OPTIONAL)
# OPTIONAL: those written after the build was configured count as well.
foreach(component instlink vinstr fftsrv fft sim examples)
  install(FILES ${component}/README.md DESTINATION ${VELMAR_DOC_DIR} RENAME ${component}.md OPTIONAL)
endforeach()
install(FILES cmake/copyright DESTINATION ${VELMAR_DOC_DIR})
string(TIMESTAMP VELMAR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${VELMAR_DOC_DIR})
