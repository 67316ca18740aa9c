# The Debian package (scripts/package): everything `cmake --install` puts under /usr. Its
# dependencies come from dpkg-shlibdeps, from the libraries the programs and libquillon
# really link against, not from a hand-kept list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velkor developers <velkor@velkor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Interactive ray tracer for animated triangle scenes")
set(CPACK_PACKAGE_DESCRIPTION
    "Velkor blends key frames, rebuilds a two-level grid every frame and traces the scene with\n"
    "area-light shadows, in a window or headless. Includes the Quillon model-import library\n"
    "(libquillon, headers, CMake package and pkg-config file) and a bundled animated scene.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libquillon ships in this package: its shlibs entry points at the package itself, and
# dpkg-shlibdeps finds it in the staging tree rather than on the system.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
include(CPack)
