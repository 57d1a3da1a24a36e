# `cmake --install` lays the deliverables out the way the library finds them:
# aviqor-server, the OSD fonts and the shipped presets beside libaviqor.so,
# the host in the binaries folder, the public header, a pkg-config file and a
# CMake package. CPack builds a .deb from the same rules.
include(GNUInstallDirs)
# Installing and packaging take what the build made, without walking the
# whole build again (that walk alone takes most of a minute).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CMakePackageConfigHelpers)

set_target_properties(aviqor PROPERTIES VERSION ${PROJECT_VERSION})
install(TARGETS aviqor LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The library starts the server from its own folder.
install(TARGETS aviqor-server RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/aviqor-fonts ${PROJECT_SOURCE_DIR}/aviqor-presets
  DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/aviqor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET bngavq_host)
  file(RELATIVE_PATH avq_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(bngavq_host PROPERTIES INSTALL_RPATH "$ORIGIN/${avq_bin_to_lib}")
  install(TARGETS bngavq_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: the prefix is found from the file's own folder, so that an
# install into any prefix (or a moved tree) still works.
file(RELATIVE_PATH avq_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" avq_pc_to_prefix "${avq_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/aviqor.pc.in ${CMAKE_BINARY_DIR}/aviqor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/aviqor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(avq_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/aviqor)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/aviqorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/aviqorConfig.cmake
  INSTALL_DESTINATION ${avq_cmake_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/aviqorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/aviqorConfig.cmake ${CMAKE_BINARY_DIR}/aviqorConfigVersion.cmake
  DESTINATION ${avq_cmake_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME aviqor)
set(CPACK_PACKAGE_VENDOR aviqor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "First-person-view drone flight simulator for games")
set(CPACK_PACKAGE_CONTACT "aviqor developers <aviqor@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The shared libraries' packages, as Debian names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
