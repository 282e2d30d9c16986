# Sample maps: every data/maps/X.map becomes ${BASEDIR}/ka1/maps/X.bsp,
# built by the project's map builder and checked by it before use.
file(GLOB map_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/maps/*.map)
set(map_outputs)
foreach(src ${map_sources})
  get_filename_component(name ${src} NAME_WE)
  set(out ${BASEDIR}/ka1/maps/${name}.bsp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BASEDIR}/ka1/maps
    COMMAND tarnex-mapbuild ${src} ${out}
    COMMAND tarnex-mapbuild --check ${out}
    DEPENDS tarnex-mapbuild ${src}
    COMMENT "Building map ${name}")
  list(APPEND map_outputs ${out})
endforeach()
add_custom_target(sample_maps DEPENDS ${map_outputs})
add_dependencies(basedir sample_maps)
