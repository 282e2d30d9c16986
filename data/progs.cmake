# The game program: the sources listed in game/progs.lst, compiled by the
# project's own compiler into ${BASEDIR}/ks/ksprogs.dat.
set(progs_list ${CMAKE_SOURCE_DIR}/game/progs.lst)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${progs_list})
file(STRINGS ${progs_list} progs_lines)
set(progs_srcs ${progs_list})
foreach(line ${progs_lines})
  string(REGEX REPLACE "//.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND progs_srcs ${CMAKE_SOURCE_DIR}/game/${line})
  endif()
endforeach()
set(progs_dat ${BASEDIR}/ks/ksprogs.dat)
add_custom_command(OUTPUT ${progs_dat}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BASEDIR}/ks
  COMMAND tarnex-gamec -o ${progs_dat} --list ${progs_list}
  DEPENDS tarnex-gamec ${progs_srcs}
  COMMENT "Compiling the game program ks/ksprogs.dat")
add_custom_target(progs_dat DEPENDS ${progs_dat})
add_dependencies(basedir progs_dat)
