# Helpers shared by the subsystem folders.

# tarnex_all collects every subsystem library so the executable, tests and
# benchmarks link one name; each folder appends itself with tarnex_library().
add_library(tarnex_all INTERFACE)

# tarnex_library(name [DEPS lib...]): a static library from every .cpp in the
# calling folder (subfolders included). Sources are globbed so that adding a
# module is adding a file.
function(tarnex_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "${name}: no sources yet")
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  target_link_libraries(tarnex_all INTERFACE ${name})
endfunction()

# tarnex_tests(folder): one test executable per tests/<folder>/*.cpp, each
# gtest case registered with CTest on its own so that it runs in a fresh
# process (the modules keep global state).
function(tarnex_tests folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE tarnex_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    # The generators make fixtures; the game itself does not link them.
    if(TARGET tarnex_tools)
      target_link_libraries(${exe} PRIVATE tarnex_tools)
    endif()
    target_link_libraries(${exe} PRIVATE tarnex_all)
    target_compile_definitions(${exe} PRIVATE
      TARNEX_EXE="$<TARGET_FILE:tarnex>"
      TARNEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TARNEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${exe} TEST_PREFIX "${exe}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
