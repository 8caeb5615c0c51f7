# What `cmake --install` puts where (relative to the prefix):
#   bin/                      krtar, krtsim, dwltool, krtdtu
#   libexec/krtar/            krtar-windows (krtar becomes it for windows)
#   share/krtar/              read-only data: the KrtAr.INI template,
#                             Version.ini, title pictures, tray icons,
#                             an example ComPorts.ini, the demo scenario
#   share/applications/       the menu entry
#   share/icons/hicolor/      the program's icon
#   share/man/man1/           the manual pages (gzip'ed)
#   share/doc/krtar/          copyright, changelog
#   lib/systemd/user/         krtar.service, the user service
#   lib/systemd/system/       krtar.service, the system service
#   lib/sysusers.d/           krtar.conf, its system user
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(krt_dist ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS krtar krtsim dwltool krtdtu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS krtar-windows RUNTIME DESTINATION ${KRT_PRIVATE_PROGRAM_INSTALL_DIR})

install(FILES
  ${krt_dist}/KrtAr.INI ${krt_dist}/Version.ini ${krt_dist}/ComPorts.ini
  ${krt_dist}/QZ1.Jpg ${krt_dist}/QZ4.Jpg ${krt_dist}/KRT.Jpg
  DESTINATION ${KRT_DATA_INSTALL_DIR})
install(DIRECTORY ${krt_dist}/icons/ DESTINATION ${KRT_DATA_INSTALL_DIR}/icons FILES_MATCHING PATTERN "*.png")
install(FILES ${krt_dist}/demo/demo-scenario.json DESTINATION ${KRT_DATA_INSTALL_DIR}/demo)

install(FILES ${krt_dist}/krtar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${krt_dist}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages and the changelog are installed compressed, with the version
# written into them.
set(krt_generated ${PROJECT_BINARY_DIR}/dist)
set(krt_compressed)
function(krt_compressed_copy source configured)
  configure_file(${source} ${krt_generated}/${configured} @ONLY)
  add_custom_command(
    OUTPUT ${krt_generated}/${configured}.gz
    COMMAND gzip -9nf -k ${configured}
    DEPENDS ${krt_generated}/${configured}
    WORKING_DIRECTORY ${krt_generated}
    COMMENT "Compressing ${configured}"
    VERBATIM)
  set(krt_compressed ${krt_compressed} ${krt_generated}/${configured}.gz PARENT_SCOPE)
endfunction()

# The day of the version, for the manual pages and the changelog; set anew
# with the version.
set(KRT_RELEASE_DAY 2026-12-13)
set(KRT_PACKAGE_DATE "Sun, 13 Dec 2026 12:00:00 +0000")
set(VERSION ${PROJECT_VERSION})
set(krt_man_pages krtar krtsim dwltool krtdtu)
foreach(page ${krt_man_pages})
  krt_compressed_copy(${krt_dist}/man/${page}.1 ${page}.1)
  install(FILES ${krt_generated}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(KRT_PACKAGE_MAINTAINER "Quorzan KRT Auto Reader maintainers <krtar@quorzan.example.org>"
    CACHE STRING "Maintainer named in the package and its changelog")
krt_compressed_copy(${krt_dist}/debian/changelog.in changelog)
install(FILES ${krt_generated}/changelog.gz ${krt_dist}/debian/copyright DESTINATION ${KRT_DOC_INSTALL_DIR})
add_custom_target(krt_compressed_docs ALL DEPENDS ${krt_compressed})

install(FILES ${krt_dist}/systemd/krtar.sysusers RENAME krtar.conf DESTINATION lib/sysusers.d)

# The units name the programs by the prefix of the installation being made
# (cmake --install --prefix, or the package's /usr), so they are written at
# install time, each prefix into a staging directory of its own.
install(CODE "
  set(KRT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  string(MD5 krt_stage \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(krt_stage \"${PROJECT_BINARY_DIR}/install-units/\${krt_stage}\")
  foreach(krt_scope user system)
    configure_file(\"${krt_dist}/systemd/krtar-\${krt_scope}.service.in\"
                   \"\${krt_stage}/\${krt_scope}/krtar.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/\${krt_scope}\" TYPE FILE
         FILES \"\${krt_stage}/\${krt_scope}/krtar.service\")
  endforeach()
")
