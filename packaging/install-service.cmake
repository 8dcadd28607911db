# Installs the service: its unit and, unless they are there already, the model
# it runs and its environment file. Run by `cmake --install` and by cpack.
#
# Their paths depend on the prefix the tree is installed under, which is known
# only now (cpack installs under /usr; a user anywhere). The configuration
# goes where GNUInstallDirs puts it: /etc for the prefix /usr, PREFIX/etc for
# any other. A configuration file already in place is never overwritten: it
# may hold the operator's model and secrets.
#
# Set by the caller: BRIMLET_PACKAGING_DIR (this folder), BRIMLET_WORK_DIR (a
# folder of the build tree), BRIMLET_EXAMPLE_MODEL, and the GNUInstallDirs
# folders BRIMLET_BINDIR, BRIMLET_SYSCONFDIR, BRIMLET_DOCDIR, each relative to
# the prefix or absolute. Macros, not functions: file(INSTALL) lists what it
# installs in a variable of the calling scope.

macro(brimlet_installed_dir relative result)
  if(IS_ABSOLUTE "${relative}")
    set(${result} "${relative}")
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${relative}")
  endif()
endmacro()

brimlet_installed_dir("${BRIMLET_BINDIR}" BINDIR)
brimlet_installed_dir("${BRIMLET_DOCDIR}" DOCDIR)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND BRIMLET_SYSCONFDIR STREQUAL "etc")
  set(SYSCONFDIR "/etc")
else()
  brimlet_installed_dir("${BRIMLET_SYSCONFDIR}" SYSCONFDIR)
endif()

# The unit names the folders it was installed with. Written apart for each
# destination, since installs may run side by side.
string(MD5 brimlet_install_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(brimlet_unit "${BRIMLET_WORK_DIR}/${brimlet_install_key}/brimlet-host.service")
configure_file("${BRIMLET_PACKAGING_DIR}/brimlet-host.service.in" "${brimlet_unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${brimlet_unit}")

macro(brimlet_install_config source name)
  if(EXISTS "$ENV{DESTDIR}${SYSCONFDIR}/brimlet/${name}")
    message(STATUS "Keeping: $ENV{DESTDIR}${SYSCONFDIR}/brimlet/${name}")
  else()
    file(INSTALL DESTINATION "${SYSCONFDIR}/brimlet" TYPE FILE RENAME "${name}" ${ARGN} FILES "${source}")
  endif()
endmacro()

brimlet_install_config("${BRIMLET_EXAMPLE_MODEL}" model.json)
brimlet_install_config("${BRIMLET_PACKAGING_DIR}/environment" environment PERMISSIONS OWNER_READ OWNER_WRITE)
