# The library's build information: the last commit of the whole tree, of the
# firmware and of its target layer, each with its dirty flag and date, and the
# build date. Read when the build is configured.
function(avq_source_revision prefix)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%H%n%cs -- ${ARGN}
    OUTPUT_VARIABLE log RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT log MATCHES "^([0-9a-f]+)\n([0-9-]+)$")
    return()
  endif()
  set(commit ${CMAKE_MATCH_1})
  set(date ${CMAKE_MATCH_2})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} status --porcelain -- ${ARGN}
    OUTPUT_VARIABLE changes ERROR_QUIET)
  set(dirty 0)
  if(changes)
    set(dirty 1)
  endif()
  set(${prefix}_DEFINITIONS
    AVQ_${prefix}_COMMIT="${commit}" AVQ_${prefix}_DIRTY=${dirty} AVQ_${prefix}_DATE="${date}" PARENT_SCOPE)
endfunction()

avq_source_revision(LIBRARY .)
avq_source_revision(FIRMWARE firmware)
avq_source_revision(TARGET firmware/target firmware/tethra firmware/sim_board)
string(TIMESTAMP avq_build_date "%Y-%m-%d" UTC)
if(LIBRARY_DEFINITIONS AND FIRMWARE_DEFINITIONS AND TARGET_DEFINITIONS)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/library/build_info.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    ${LIBRARY_DEFINITIONS} ${FIRMWARE_DEFINITIONS} ${TARGET_DEFINITIONS} AVQ_BUILD_DATE="${avq_build_date}")
endif()
