# The libraries of src/ in layers: a library may link, and include headers
# of, only libraries of a lower layer. The links are checked once every
# folder has been added, so a link that would point upwards or sideways (and
# make a cycle possible) fails the configure; the includes are checked by the
# build before a library compiles (cmake/CheckIncludes.cmake), since every
# folder of src/ is on every library's include path.
set(LUMORA_LAYER_platform 0)
set(LUMORA_LAYER_token 1)
set(LUMORA_LAYER_wire 1)
set(LUMORA_LAYER_tef 1)
set(LUMORA_LAYER_printing 1)
set(LUMORA_LAYER_transport 1)
set(LUMORA_LAYER_sales_api 1)
set(LUMORA_LAYER_metrics 1)
set(LUMORA_LAYER_tef_pos 2)
set(LUMORA_LAYER_journal 2)
set(LUMORA_LAYER_payment 3)
set(LUMORA_LAYER_dispatch 4)
set(LUMORA_LAYER_app 5)
set(LUMORA_LIBRARIES platform token wire tef tef_pos printing transport sales_api metrics journal payment dispatch app)
# The folders under src/ of each library; src/<name> when not listed.
set(LUMORA_FOLDERS_tef tef/base tef/facade tef/clisitef)
set(LUMORA_FOLDERS_tef_pos tef/file_exchange tef/sale_closing)

function(lumora_library_folders lib out)
  if(DEFINED LUMORA_FOLDERS_${lib})
    set(${out} ${LUMORA_FOLDERS_${lib}} PARENT_SCOPE)
  else()
    set(${out} ${lib} PARENT_SCOPE)
  endif()
endfunction()

function(lumora_check_layers)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  foreach(lib ${LUMORA_LIBRARIES})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(direct ${lib} LINK_LIBRARIES)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${direct} ${iface})
      if(dep AND DEFINED LUMORA_LAYER_${dep} AND NOT LUMORA_LAYER_${dep} LESS LUMORA_LAYER_${lib})
        message(FATAL_ERROR "Library '${lib}' (layer ${LUMORA_LAYER_${lib}}) links '${dep}' "
                            "(layer ${LUMORA_LAYER_${dep}}): a library may link only lower layers.")
      endif()
    endforeach()

    # The include check runs again whenever a file of the library changes.
    lumora_library_folders(${lib} folders)
    set(files "")
    foreach(folder ${folders})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h
           ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
      list(APPEND files ${found})
    endforeach()
    set(stamp ${CMAKE_BINARY_DIR}/layers/${lib}.checked)
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} -DLUMORA_SOURCE_ROOT=${CMAKE_SOURCE_DIR}/src -DLIB=${lib}
                               -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
                       COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                       DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
                               ${CMAKE_SOURCE_DIR}/cmake/Layers.cmake
                       COMMENT "Checking the includes of ${lib} against the layers")
    add_custom_target(${lib}_layer_check DEPENDS ${stamp})
    add_dependencies(${lib} ${lib}_layer_check)
  endforeach()
endfunction()
