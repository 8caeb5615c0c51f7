# Where an installation keeps its parts, for the install rules and for the
# programs, which look for their data and their private programs there.
#
# The programs look relative to their own directory first (the relative
# forms below), so that an installation moved to another prefix
# (cmake --install --prefix, or the package's /usr) still finds its parts;
# the absolute forms, fixed at configure time, come second.
include(GNUInstallDirs)

set(KRT_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/krtar)
set(KRT_PRIVATE_PROGRAM_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/krtar)
set(KRT_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/krtar)

set(KRT_INSTALLED_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/krtar)
set(KRT_PRIVATE_PROGRAM_DIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/krtar)
file(RELATIVE_PATH KRT_DATA_DIR_FROM_PROGRAM_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${KRT_INSTALLED_DATA_DIR})
file(RELATIVE_PATH KRT_PRIVATE_PROGRAM_DIR_FROM_PROGRAM_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${KRT_PRIVATE_PROGRAM_DIR})
file(RELATIVE_PATH KRT_PROGRAM_DIR_FROM_PRIVATE_PROGRAM_DIR ${KRT_PRIVATE_PROGRAM_DIR} ${CMAKE_INSTALL_FULL_BINDIR})
