# The sample game's sounds: every `sound` line of game/assets.lst,
# synthesised by the project's sound writer and packed into
# ${BASEDIR}/ka1/pak2.pak (members sound/<name>).
set(sfx_list ${CMAKE_SOURCE_DIR}/game/assets.lst)
set(sfx_dir ${CMAKE_CURRENT_BINARY_DIR}/sounds)
set(sfx_pak ${BASEDIR}/ka1/pak2.pak)
add_custom_command(OUTPUT ${sfx_pak}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${sfx_dir}
  COMMAND tarnex-sfx ${sfx_list} ${sfx_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BASEDIR}/ka1
  COMMAND tarnex-pak ${sfx_pak} ${sfx_dir}
  DEPENDS tarnex-sfx tarnex-pak ${sfx_list}
  COMMENT "Synthesising the sample sounds into ka1/pak2.pak")
add_custom_target(sample_sounds DEPENDS ${sfx_pak})
add_dependencies(basedir sample_sounds)
