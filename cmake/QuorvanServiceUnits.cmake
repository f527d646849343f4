# What the service units are made of, for both makers of units: `cmake --install`
# (QuorvanInstallLayout.cmake) and the configuration tools (platform/ServiceControl, which gets
# these values built in through ServiceUnitTemplates.h).

# The unit templates.
set(QUORVAN_SERVICE_UNIT_TEMPLATE_FILE ${CMAKE_SOURCE_DIR}/packaging/Quorvan_Service.service.in)
set(QUORVAN_UPDATE_UNIT_TEMPLATE_FILE ${CMAKE_SOURCE_DIR}/packaging/Quorvan_Update.service.in)
# The user the installed units run as (packaging/quorvan.sysusers.conf makes it); the tools take
# the owner of the program folder instead.
set(QUORVAN_SERVICE_USER quorvan)
# The only service with a capability: the core's seat prober sends ARP requests on a packet socket.
set(QUORVAN_CORE_SERVICE_NAME Quorvan_Server)
set(QUORVAN_CORE_SERVICE_CAPABILITIES CAP_NET_RAW)

# The desktop programs' update step (docs/operating.md): a path unit and a root update unit per
# program, from these templates; the folder of root's own updater beside the program; the
# files and folders the desktop's users may write (systemd-tmpfiles).
set(QUORVAN_DESKTOP_UPDATE_PATH_TEMPLATE_FILE ${CMAKE_SOURCE_DIR}/packaging/Quorvan_DesktopUpdate.path.in)
set(QUORVAN_DESKTOP_UPDATE_SERVICE_TEMPLATE_FILE ${CMAKE_SOURCE_DIR}/packaging/Quorvan_DesktopUpdate.service.in)
set(QUORVAN_DESKTOP_TMPFILES_TEMPLATE_FILE ${CMAKE_SOURCE_DIR}/packaging/quorvan-desktop.tmpfiles.conf.in)
set(QUORVAN_INSTALLED_UPDATER_FOLDER Updater)
