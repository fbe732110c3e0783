# The warning options of all our code: components, tests, benchmarks and the
# Python module. GCC 12 misreads asio's coroutine frame allocator as a
# new/delete mismatch, so that one warning is off everywhere (C++ only: the
# module's one C file would warn at the option).
set(QUORVEL_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUORVEL_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()

# quorvel_component(<name> DEPENDS <targets...>)
# One static library per component: every .cpp under src/<name>/ (recursively,
# except in a nested folder with a CMakeLists.txt of its own, which is a
# component of its own), namespace quorvel::<name>, includes rooted at src/
# ("core/value/value.hpp").
function(quorvel_component name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(list_file ${nested})
    get_filename_component(folder "${list_file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(quorvel_${name} STATIC ${sources})
  add_library(quorvel::${name} ALIAS quorvel_${name})
  target_include_directories(quorvel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(quorvel_${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPENDS})
  if(QUORVEL_UNITY)
    # Every .cpp is then #included into a batch file, so g++ takes the types it
    # defines (coroutine frames too) for header types and flags their
    # file-local members with -Wsubobject-linkage; a .cpp is never included
    # twice, so there is nothing to warn about.
    set_target_properties(quorvel_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(quorvel_${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# quorvel_test(<component> DEPENDS <targets...>)
# One GoogleTest binary per component from tests/cpp/<component>/*_test.cpp.
# A nested folder names its binary with underscores: ml/core gives ml_core_tests.
# EXCLUDE names subfolders that have a binary of their own.
function(quorvel_test component)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${component}/*_test.cpp")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${component}/${folder}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "${component}")
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
