# What `cmake --install` puts under the prefix: the programs, libquillon with its headers and
# packages (quillon/QuillonInstall.cmake), the bundled scene and the README.
#   bin/velkor, bin/velkor-scenegen, bin/velkor-convert, bin/velkor-import (their model importer)
#   <libdir>/libquillon.so.1, include/quillon/, <libdir>/cmake/Quillon/, <libdir>/pkgconfig/
#   share/velkor/animation.cfg, share/velkor/scenes/default/
#   share/doc/velkor/README.md

# The programs find libquillon next to their own folder, wherever the tree is installed.
file(RELATIVE_PATH velkor_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set(velkor_programs velkor velkor-scenegen velkor-convert velkor-import)
foreach(program IN LISTS velkor_programs)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${velkor_bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The bundled scene keeps its layout: animation.cfg names scenes/default/... from its folder.
install(FILES animation.cfg DESTINATION ${VELKOR_INSTALL_DATADIR})
install(DIRECTORY scenes/default DESTINATION ${VELKOR_INSTALL_DATADIR}/scenes)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velkor)
