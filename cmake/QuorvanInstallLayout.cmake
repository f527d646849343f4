# What `cmake --install` lays out under the prefix (docs/operating.md): one program folder per
# program, the program beside its settings, Log/, Data/ and Update/, so that a self-update
# replaces the very file that runs; the configuration tools beside the services they control;
# the systemd units (made from packaging/ at install time, with the prefix's real paths) and the
# services' user under systemd/. The updater is not installed for the services: each program
# carries it. The desktop programs, run by the desktop's users, cannot replace their root-owned
# files: each gets root's own updater in Updater/ and an update step of path and service unit,
# and what they write beside themselves is listed for systemd-tmpfiles.

# The templates, the units' user and the core's capabilities: cmake/QuorvanServiceUnits.cmake.

# Programs into folder; missing targets (a folder not yet in the build) are left out.
function(quorvan_install_programs folder)
  foreach(target ${ARGN})
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${folder} LIBRARY DESTINATION ${folder})
    endif()
  endforeach()
endfunction()

function(quorvan_install_folders)
  foreach(folder ${ARGN})
    install(DIRECTORY DESTINATION ${folder})
  endforeach()
endfunction()

# A service's two units (the service, its update) from the templates, filled in at install time
# with the prefix given to `cmake --install`.
function(quorvan_install_service_units name description folder program capabilities)
  install(CODE "
    set(NAME \"${name}\")
    set(DESCRIPTION \"${description}\")
    set(FOLDER \"\${CMAKE_INSTALL_PREFIX}/${folder}\")
    set(PROGRAM \"\${FOLDER}/${program}\")
    set(USER \"${QUORVAN_SERVICE_USER}\")
    set(CAPABILITIES \"${capabilities}\")
    # Unit lines take these paths unquoted: no blanks, quotes, specifiers or escapes in them.
    if(NOT FOLDER MATCHES \"^/[-A-Za-z0-9_./+,:@]*$\")
      message(FATAL_ERROR \"prefix \${CMAKE_INSTALL_PREFIX}: a unit path may hold only letters, digits and -_./+,:@\")
    endif()
    # One folder per destination: tests install into scratch prefixes side by side.
    string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(made \"${CMAKE_BINARY_DIR}/units-installed/\${destination}\")
    configure_file(\"${QUORVAN_SERVICE_UNIT_TEMPLATE_FILE}\" \"\${made}/${name}.service\" @ONLY)
    configure_file(\"${QUORVAN_UPDATE_UNIT_TEMPLATE_FILE}\" \"\${made}/${name}_Update.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/systemd\" TYPE FILE
         FILES \"\${made}/${name}.service\" \"\${made}/${name}_Update.service\")
    file(REMOVE_RECURSE \"\${made}\")
  ")
endfunction()

# A desktop program's update step: root's updater in Updater/, the path unit that watches its
# request and the unit that runs the updater (templates filled in at install time, as above).
function(quorvan_install_desktop_update name description folder program)
  if(NOT TARGET Update_Quorvan OR NOT TARGET ${program})
    return()
  endif()
  install(TARGETS Update_Quorvan RUNTIME DESTINATION ${folder}/${QUORVAN_INSTALLED_UPDATER_FOLDER})
  install(CODE "
    set(NAME \"${name}\")
    set(DESCRIPTION \"${description}\")
    set(FOLDER \"\${CMAKE_INSTALL_PREFIX}/${folder}\")
    set(PROGRAM \"\${FOLDER}/${program}\")
    set(UPDATER_FOLDER \"${QUORVAN_INSTALLED_UPDATER_FOLDER}\")
    if(NOT FOLDER MATCHES \"^/[-A-Za-z0-9_./+,:@]*$\")
      message(FATAL_ERROR \"prefix \${CMAKE_INSTALL_PREFIX}: a unit path may hold only letters, digits and -_./+,:@\")
    endif()
    string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(made \"${CMAKE_BINARY_DIR}/units-installed/\${destination}\")
    configure_file(\"${QUORVAN_DESKTOP_UPDATE_PATH_TEMPLATE_FILE}\" \"\${made}/${name}.path\" @ONLY)
    configure_file(\"${QUORVAN_DESKTOP_UPDATE_SERVICE_TEMPLATE_FILE}\" \"\${made}/${name}.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/systemd\" TYPE FILE
         FILES \"\${made}/${name}.path\" \"\${made}/${name}.service\")
    file(REMOVE_RECURSE \"\${made}\")
  ")
endfunction()

quorvan_install_programs(QuorvanServer QuorvanServer Hostwright)
quorvan_install_programs(QuorvanDBInterface QuorvanDBInterface Tallyset)
quorvan_install_folders(
  QuorvanServer/Log QuorvanServer/Data QuorvanServer/Update
  QuorvanDBInterface/Log QuorvanDBInterface/Data QuorvanDBInterface/Update)
quorvan_install_service_units(${QUORVAN_CORE_SERVICE_NAME} "网吧Velquist服务端" QuorvanServer QuorvanServer
                              ${QUORVAN_CORE_SERVICE_CAPABILITIES})
quorvan_install_service_units(Quorvan_DBInterface "网吧Velquist计费接口" QuorvanDBInterface QuorvanDBInterface "")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvan.sysusers.conf DESTINATION systemd)
# The consoles' notice page, served as /Client/Image/Html/alert.html.
install(FILES ${CMAKE_SOURCE_DIR}/coreservice/data/Html/alert.html DESTINATION QuorvanServer/Data/Html)

# The desktop programs: the voice program with its speech converter, the console, the seat client
# with its hardware host and the hardware library in Hardware/ (the seat starts the host there,
# and the host finds the seat's socket from the folder above its own).
quorvan_install_programs(Voxhall Voxhall)
quorvan_install_programs(Voxhall/Converter Phonarch)
quorvan_install_programs(Console Console)
quorvan_install_programs(QuorvanClt QuorvanClt)
quorvan_install_programs(QuorvanClt/Hardware QuorvanHardInfo Rigscope)
quorvan_install_folders(Voxhall/Log Console/Log QuorvanClt/Log)
# The seat client's skins (drawn by scripts/make-skin-pictures.py).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/seatclient/skins/shipped/ DESTINATION QuorvanClt)

# The seat pages the core serves under /Client/Image/Html/ (the maker's installation brings its own;
# ours come from the stand-in web service).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/standins/webservice/pages/ DESTINATION QuorvanServer/Data/Html)

quorvan_install_desktop_update(Quorvan_Seat_Update "网吧Velquist客户端" QuorvanClt QuorvanClt)
quorvan_install_desktop_update(Quorvan_Console_Update "网吧Velquist控制台" Console Console)
quorvan_install_desktop_update(Quorvan_Voice_Update "网吧Velquist语音端" Voxhall Voxhall)
# What the desktop programs write, for the desktop's users (docs/operating.md).
install(CODE "
  set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(made \"${CMAKE_BINARY_DIR}/units-installed/\${destination}\")
  configure_file(\"${QUORVAN_DESKTOP_TMPFILES_TEMPLATE_FILE}\" \"\${made}/quorvan-desktop.tmpfiles.conf\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/systemd\" TYPE FILE FILES \"\${made}/quorvan-desktop.tmpfiles.conf\")
  file(REMOVE_RECURSE \"\${made}\")
")
