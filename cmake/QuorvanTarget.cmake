include(GNUInstallDirs)

# Applies the project's standard, warnings and Qt's moc to a target.
function(quorvan_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  set_property(GLOBAL APPEND PROPERTY QUORVAN_TARGETS ${target})
  # What `cmake --install` puts where: cmake/QuorvanInstallLayout.cmake.
endfunction()

# Once every target has its sources: moc only where a source, or the header of a source's name,
# declares a Qt meta-object. Each target with AUTOMOC costs a scan, a run of the compiler for
# moc's predefined macros and a compiled file, and most of ours (all the tests) have nothing
# for moc.
function(quorvan_trim_automoc)
  get_property(targets GLOBAL PROPERTY QUORVAN_TARGETS)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(needed OFF)
    foreach(source ${sources})
      if(IS_ABSOLUTE "${source}")
        set(file "${source}")
      else()
        set(file "${dir}/${source}")
      endif()
      get_filename_component(stem "${file}" NAME_WLE)
      get_filename_component(folder "${file}" DIRECTORY)
      foreach(candidate "${file}" "${folder}/${stem}.h")
        if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
          file(STRINGS "${candidate}" meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
          if(meta)
            set(needed ON)
            break()
          endif()
        endif()
      endforeach()
      if(needed)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# A GoogleTest executable registered with CTest; LABELS is unit, integration or gui.
# The test main (tests/support/TestMain.cpp) creates a QCoreApplication; with GUI it is
# tests/support/TestMainGui.cpp with a QApplication, for widget tests. PROGRAMS names our own
# programs the test runs as child processes, built before it where they exist. RESOURCE_LOCK
# names a lock its tests hold, so that tests which each keep processors busy run one at a time.
function(quorvan_test name)
  cmake_parse_arguments(ARG "GUI" "LABEL;RESOURCE_LOCK" "SOURCES;LIBS;PROGRAMS" ${ARGN})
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
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
               ENVIRONMENT "QUORVAN_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Runs the named tests of a test target again under each locale (LANG), e.g. a comma-decimal and a
# GBK one, so wire numbers are checked to come out as under the C locale. A locale that is not
# generated here is a skip, not a failure.
function(quorvan_locale_runs target filter)
  foreach(lang de_DE.UTF-8 zh_CN.GBK)
    add_test(NAME ${target}.Locale.${lang}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-in-locale.sh ${lang} $<TARGET_FILE:${target}>
              --gtest_filter=${filter})
    set_tests_properties(${target}.Locale.${lang} PROPERTIES
      LABELS integration SKIP_RETURN_CODE 77
      ENVIRONMENT "QUORVAN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endforeach()
endfunction()

# A test program run whole on a desktop of its own: an Xvfb display of xvfb-run, this process an
# X client of it (the tests start openbox there), with the environment's further variables
# (ENVIRONMENT QT_SCALE_FACTOR=1.25), on a screen of SCREEN (1280x800x24 unless given), with the
# program's further arguments (ARGS). Without xvfb-run only its skips run.
function(quorvan_desktop_test name target)
  cmake_parse_arguments(ARG "" "SCREEN" "ENVIRONMENT;ARGS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x800x24)
  endif()
  find_program(QUORVAN_XVFB_RUN xvfb-run)
  if(QUORVAN_XVFB_RUN)
    add_test(NAME ${name}
      COMMAND ${QUORVAN_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN} -nolisten tcp"
              env QT_QPA_PLATFORM=xcb ${ARG_ENVIRONMENT} $<TARGET_FILE:${target}> ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES
      LABELS "integration;GUI" ENVIRONMENT "QUORVAN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endif()
endfunction()
