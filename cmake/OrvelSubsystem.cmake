# One static library per subsystem folder, named orvel_<folder>. Sources are
# globbed so that adding a file to a subsystem needs no build-file edit.
function(orvel_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(orvel_${name} STATIC ${sources})
    target_include_directories(orvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvel_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(orvel_${name} INTERFACE)
    target_include_directories(orvel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
