# `cmake --install <build> [--prefix P]` (DESTDIR respected): the program and
# talcli, the launcher (also the talvorin:// handler), the icon at the theme's
# sizes and scalable, the AppStream metadata and the two man pages.
include(GNUInstallDirs)
set(TAL_SHARE_SRC ${PROJECT_SOURCE_DIR}/share)

install(TARGETS talvorin talcli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TAL_SHARE_SRC}/talvorin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The version in the metadata and the man pages is the project's.
set(TAL_METAINFO org.talvorin.Talvorin.metainfo.xml)
configure_file(${TAL_SHARE_SRC}/${TAL_METAINFO} ${PROJECT_BINARY_DIR}/share/${TAL_METAINFO} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/share/${TAL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(page talvorin talcli)
  configure_file(${TAL_SHARE_SRC}/man/${page}.1 ${PROJECT_BINARY_DIR}/share/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/share/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

foreach(n 16 22 24 32 48 64 128 256 512)
  install(FILES ${TAL_SHARE_SRC}/icons/talvorin-${n}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps RENAME talvorin.png)
endforeach()
install(FILES ${TAL_SHARE_SRC}/icons/talvorin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
