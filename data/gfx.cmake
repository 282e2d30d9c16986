# The pictures, fonts, models, sprites, player skins and sky of the sample
# tree: tarnex-gfx makes them (checking that every model and sprite of
# game/assets.lst is among them) into a staging folder, which is packed as
# ${BASEDIR}/ka1/pak1.pak.
set(gfx_stage ${CMAKE_CURRENT_BINARY_DIR}/gfx)
set(gfx_pak ${BASEDIR}/ka1/pak1.pak)
set(gfx_assets ${CMAKE_SOURCE_DIR}/game/assets.lst)
add_custom_command(OUTPUT ${gfx_pak}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${gfx_stage}
  COMMAND tarnex-gfx --assets ${gfx_assets} ${gfx_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BASEDIR}/ka1
  COMMAND tarnex-pak ${gfx_pak} ${gfx_stage}
  DEPENDS tarnex-gfx tarnex-pak ${gfx_assets}
  COMMENT "Making the pictures and models, ka1/pak1.pak")
add_custom_target(gfx_pak DEPENDS ${gfx_pak})
add_dependencies(basedir gfx_pak)
