# sonvik_wayland_protocol(TARGET XML): the client code of a Wayland protocol, made by
# wayland-scanner from its XML, compiled into TARGET, whose sources then include
# "<name>-client-protocol.h".
function(sonvik_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/wayland)
  file(MAKE_DIRECTORY ${generated})
  set(header ${generated}/${name}-client-protocol.h)
  set(code ${generated}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header} DEPENDS ${xml})
  add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code} DEPENDS ${xml})
  # The scanner's code is not ours to warn about.
  set_source_files_properties(${code} PROPERTIES COMPILE_OPTIONS -w)
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${generated})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
