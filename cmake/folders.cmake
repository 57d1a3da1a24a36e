# Includes stay folder-qualified from the repository root ("core/wire.h"), but
# no target sees the whole root: each one gets a staged root in the build tree
# holding links to only the folders (or files) it publishes, so a target can
# include a folder only when it links the library that owns it.
function(avq_stage_paths target scope)
  set(root ${CMAKE_BINARY_DIR}/inc/${target})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

function(avq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A folder of the layout becomes one static library of its .cpp files; a folder
# with no sources yet is an interface library so that dependants still link.
# Its own folder is its public include path; the rest comes from what it links.
function(avq_folder_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  # A folder's main.cpp is its program's entry, not part of the library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    avq_stage_paths(${name} PUBLIC ${dir})
    avq_warnings(${name})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    avq_stage_paths(${name} INTERFACE ${dir})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Test programs are most of the build. Each compiles its files together in
# one unit (a unity build): far less work than one unit per file, where every
# file parses the same headers again. Files of one test folder therefore share
# a translation unit, and their file-local names must differ: a file whose
# helpers would clash keeps them in a namespace of its own. Product code is
# never batched. Line tables are all a failing test needs of debug
# information, at a quarter less compile time.
set(AVQ_TEST_UNITY_BATCH 0 CACHE STRING
  "Test files per compiled unit: 0 for a whole program, 1 for one file each")
set(AVQ_TEST_OPTIONS "" CACHE STRING "Further compile options of the test programs")
function(avq_test_build_settings target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1> ${AVQ_TEST_OPTIONS})
  if(NOT AVQ_TEST_UNITY_BATCH EQUAL 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${AVQ_TEST_UNITY_BATCH})
  endif()
endfunction()

# A test folder becomes one GoogleTest program registered in CTest; it sees
# its own folder besides the libraries it links.
function(avq_test_folder name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  avq_stage_paths(${name} PRIVATE ${dir})
  avq_warnings(${name})
  avq_test_build_settings(${name})
  # A library of the list may bring its own main.
  if("avq_fw_test_main" IN_LIST ARGN)
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    AVQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" AVQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Labelled with the program, so that a tree holding only some programs
  # (scripts/plain-lanes) runs just theirs.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES LABELS ${name})
endfunction()
