# Installs libquillon, its headers, the CMake package (find_package(Quillon 1) gives
# Quillon::quillon) and quillon.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(QUILLON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon)

install(TARGETS quillon EXPORT QuillonTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/quillon DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QUILLON_CMAKE_DIR})

configure_package_config_file(QuillonConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/QuillonConfig.cmake
    INSTALL_DESTINATION ${QUILLON_CMAKE_DIR})
# One major version is one SONAME: a 1.x library serves every request for 1.y with y <= x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuillonConfigVersion.cmake
    VERSION ${QUILLON_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuillonConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuillonConfigVersion.cmake
    DESTINATION ${QUILLON_CMAKE_DIR})

# quillon.pc names its folders relative to its own place, so the installed tree can move.
file(RELATIVE_PATH quillon_pc_to_prefix
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" quillon_pc_to_prefix "${quillon_pc_to_prefix}")
set(QUILLON_PC_PREFIX "\${pcfiledir}/${quillon_pc_to_prefix}")
configure_file(quillon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quillon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
