# A folder of the layout becomes one static library of its .cpp files; a folder
# with no sources yet is an interface library so that dependants still link.
function(avq_folder_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  # A folder's main.cpp is its program's entry, not part of the library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Static libraries that call one another: every member links every other.
function(avq_link_cycle)
  foreach(a ${ARGN})
    get_target_property(type ${a} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      foreach(b ${ARGN})
        if(NOT a STREQUAL b)
          get_target_property(btype ${b} TYPE)
          if(btype STREQUAL "STATIC_LIBRARY")
            target_link_libraries(${a} PUBLIC ${b})
          endif()
        endif()
      endforeach()
      # Repeat the group on the link line often enough to resolve every
      # reference between the members.
      set_property(TARGET ${a} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
    endif()
  endforeach()
endfunction()

# A test folder becomes one GoogleTest program registered in CTest.
function(avq_test_folder name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    AVQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" AVQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
