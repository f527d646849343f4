# Finds what the programs cannot do without. Nothing is optional: when a piece is missing,
# configure stops and names the Debian package that brings it (scripts/packages.txt lists them
# all; scripts/setup installs them).

macro(quorvan_missing what package)
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
    "(scripts/packages.txt must list it; scripts/setup installs that list)")
endmacro()

# quorvan_require_qt(<debian package> <Qt6 components>...)
macro(quorvan_require_qt package)
  find_package(Qt6 QUIET COMPONENTS ${ARGN})
  foreach(quorvan_component ${ARGN})
    if(NOT TARGET Qt6::${quorvan_component})
      quorvan_missing("Qt6 ${quorvan_component}" ${package})
    endif()
  endforeach()
endmacro()

# quorvan_require_package(<debian package> <find_package name> [find_package arguments]...)
macro(quorvan_require_package package name)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    quorvan_missing("${name}" ${package})
  endif()
endmacro()

# quorvan_require_pkgconfig(<debian package> <prefix> <pkg-config module>): PkgConfig::<prefix>
macro(quorvan_require_pkgconfig package prefix module)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    quorvan_missing("pkg-config module ${module}" ${package})
  endif()
endmacro()
