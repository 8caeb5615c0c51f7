# The Debian package: `make package` (cpack) writes
# build/krtar_<version>_<arch>.deb from the install rules, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krtar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads guard-tour wands through their downloader, unattended")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KRT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis line is the summary above; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Quorzan KRT Auto Reader reads guard-tour wands. Guards carry a wand that
records a time-stamped entry at every checkpoint button; a downloader hangs on
a serial or USB-serial port. For every wand placed in the downloader the
reader reads the wand's records over the downloader's packet protocol, writes
a download file, clears the wand, sets its clock and logs the outcome.
.
It runs as a tray application, or without windows as a user or system
service. The package also holds dwltool (checks and exports download files),
krtdtu (the downloader's commands from the command line) and krtsim (a
downloader simulator).")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/dist/debian/postinst
  ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
