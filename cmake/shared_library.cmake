# libaviqor.so beside aviqor-server. The library's own code goes in as object
# files, so that its avq_ exports survive while every static dependency's
# symbols stay private (--exclude-libs); the version script keeps the rest of
# the library's own symbols out of the dynamic table.
set(avq_library_parts avq_library avq_frame avq_input avq_overlay)
set(avq_library_objects)
foreach(part ${avq_library_parts})
  get_target_property(type ${part} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${part} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    list(APPEND avq_library_objects $<TARGET_OBJECTS:${part}>)
  endif()
endforeach()

add_library(aviqor SHARED ${avq_library_objects})
foreach(part ${avq_library_parts})
  # The parts' own dependencies, not the parts a second time.
  get_target_property(deps ${part} INTERFACE_LINK_LIBRARIES)
  if(deps)
    list(REMOVE_ITEM deps ${avq_library_parts})
    target_link_libraries(aviqor PRIVATE ${deps})
  endif()
endforeach()
target_include_directories(aviqor PUBLIC ${PROJECT_SOURCE_DIR}/include)
set(avq_export_map ${PROJECT_SOURCE_DIR}/library/aviqor.map)
target_link_options(aviqor PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${avq_export_map} -Wl,--no-undefined)
set_target_properties(aviqor PROPERTIES
  SOVERSION 1
  LINK_DEPENDS ${avq_export_map}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The shipped presets beside the library, copied afresh so that a file removed
# from the tree does not linger in the build.
file(GLOB_RECURSE avq_shipped_presets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/aviqor-presets/*)
set(avq_presets_stamp ${CMAKE_BINARY_DIR}/aviqor-presets.stamp)
add_custom_command(OUTPUT ${avq_presets_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/bin/aviqor-presets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/aviqor-presets ${CMAKE_BINARY_DIR}/bin/aviqor-presets
  COMMAND ${CMAKE_COMMAND} -E touch ${avq_presets_stamp}
  DEPENDS ${avq_shipped_presets}
  COMMENT "Shipping the presets beside the library")
add_custom_target(avq_shipped_presets ALL DEPENDS ${avq_presets_stamp})
add_dependencies(aviqor avq_shipped_presets)
