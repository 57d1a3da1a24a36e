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

# A shipped folder of the tree beside the library, copied afresh so that a
# file removed from the tree does not linger in the build.
function(avq_ship_beside_library folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*)
  set(stamp ${CMAKE_BINARY_DIR}/${folder}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/bin/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/${folder} ${CMAKE_BINARY_DIR}/bin/${folder}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    COMMENT "Shipping ${folder} beside the library")
  add_custom_target(ship_${folder} ALL DEPENDS ${stamp})
  add_dependencies(aviqor ship_${folder})
endfunction()

# The OSD renderer reads its fonts from here.
avq_ship_beside_library(aviqor-fonts)

# The shipped presets, installed into the data folder on first use.
avq_ship_beside_library(aviqor-presets)
