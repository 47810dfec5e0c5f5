# The SDK that `cmake --install build --prefix P` lays out:
#   P/lib       libinstlink.so with the extension libraries it loads from its
#               own folder (libvinstr.so, libfftsrv.so, libfft.so), versioned
#   P/lib/cmake/instlink   find_package(instlink): the target instlink::instlink
#   P/lib/pkgconfig/instlink.pc
#   P/include/instlink     visa.h, visa_types.h (C99 and C++)
#   P/bin       rxsim and the console clients
#   P/share/instlink       rxsim's scenarios and the Python examples
include(CMakePackageConfigHelpers)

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
install(PROGRAMS examples/python/nf_sweep.py DESTINATION ${CMAKE_INSTALL_DATADIR}/instlink/examples/python)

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
