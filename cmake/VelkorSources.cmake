# Device code lives in .cu files. The cuda backend compiles them with nvcc; the cpu
# backend compiles the very same files as C++ for its executor.
function(velkor_device_sources)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.cu$")
      if(VELKOR_CUDA)
        set_source_files_properties(${src} PROPERTIES LANGUAGE CUDA)
      else()
        set_source_files_properties(${src} PROPERTIES LANGUAGE CXX)
      endif()
    endif()
  endforeach()
endfunction()

# velkor_component(<target> <sources...> [LINK <libs...>])
# A static library of one component folder, with the repository's src/ on its include path.
function(velkor_component target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  velkor_device_sources(${ARG_UNPARSED_ARGUMENTS})
  add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  if(VELKOR_CUDA)
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON CUDA_RESOLVE_DEVICE_SYMBOLS OFF)
  endif()
endfunction()

# velkor_test(<name> <sources...> LINK <libs...>): one GoogleTest executable registered with CTest.
function(velkor_test name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  velkor_device_sources(${ARG_UNPARSED_ARGUMENTS})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VELKOR_SHARED_SCENES="${PROJECT_SOURCE_DIR}/../shared/scenes"
    VELKOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Tests that read models in process start the build tree's importer, not one next to them.
  set(loaders velkor_core velkor_loaders velkor_modelconvert)
  foreach(lib IN LISTS loaders)
    if(lib IN_LIST ARG_LINK)
      target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/ImporterInBuildTree.cpp)
      target_compile_definitions(${name} PRIVATE VELKOR_IMPORTER="$<TARGET_FILE:velkor-import>")
      add_dependencies(${name} velkor-import)
      break()
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
