# The libraries of src/ in layers: a library may link only libraries of a
# lower layer. Checked once every folder has been added, so a link that would
# point upwards or sideways (and make a cycle possible) fails the configure.
set(LUMORA_LAYER_platform 0)
set(LUMORA_LAYER_token 1)
set(LUMORA_LAYER_wire 1)
set(LUMORA_LAYER_tef 1)
set(LUMORA_LAYER_printing 1)
set(LUMORA_LAYER_transport 1)
set(LUMORA_LAYER_tef_pos 2)
set(LUMORA_LAYER_dispatch 2)
set(LUMORA_LAYER_app 3)
set(LUMORA_LIBRARIES platform token wire tef tef_pos printing transport dispatch app)

function(lumora_check_layers)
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
  endforeach()
endfunction()
