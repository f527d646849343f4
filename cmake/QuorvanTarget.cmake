include(GNUInstallDirs)

# Applies the project's standard, warnings and Qt's moc to a target.
function(quorvan_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  # What `cmake --install` puts where: cmake/QuorvanInstallLayout.cmake.
endfunction()

# A GoogleTest executable registered with CTest; LABELS is unit, integration or gui.
# The test main (tests/support/TestMain.cpp) creates a QCoreApplication; with GUI it is
# tests/support/TestMainGui.cpp with a QApplication, for widget tests. PROGRAMS names our own
# programs the test runs as child processes, built before it where they exist.
function(quorvan_test name)
  cmake_parse_arguments(ARG "GUI" "LABEL" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quorvan_target(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE quorvan_test_support)
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE quorvan_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE quorvan_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(program ${ARG_PROGRAMS})
    if(TARGET ${program})
      add_dependencies(${name} ${program})
    endif()
  endforeach()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
               ENVIRONMENT "QUORVAN_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    DISCOVERY_TIMEOUT 60)
endfunction()
