# undelix_add_screenshot_tool(TARGET OUTPUT name SOURCES ... LIBRARIES ... [FIXTURES])
# One of the *-screenshots tools that render the program's parts for people to look at:
# bin/<name>, with the shared waiting helpers (screenshot_support.h).  FIXTURES: it scans the
# test images with the built library (UNDELIX_FIXTURES, UNDELFS_LIBRARY).
function(undelix_add_screenshot_tool target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "FIXTURES" "OUTPUT" "SOURCES;LIBRARIES")
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/screenshots)
  if(ARG_FIXTURES)
    target_compile_definitions(${target} PRIVATE
      UNDELIX_FIXTURES="${CMAKE_BINARY_DIR}/fixtures"
      UNDELFS_LIBRARY="$<TARGET_FILE:undelfs>")
    add_dependencies(${target} undelfs)
    if(TARGET undelix_fixtures)
      add_dependencies(${target} undelix_fixtures)
    endif()
  endif()
endfunction()
