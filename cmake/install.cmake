# Installing (cmake --install) and the Debian package (cpack -G DEB).
install(TARGETS ravmo-dedup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian wants manual pages compressed, without a time stamp.
find_program(RAVMO_GZIP gzip REQUIRED)
set(RAVMO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/ravmo-dedup.1.gz)
add_custom_command(
    OUTPUT ${RAVMO_MAN_PAGE}
    COMMAND ${RAVMO_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/dist/ravmo-dedup.1 > ${RAVMO_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/ravmo-dedup.1
    COMMENT "Compressing the manual page")
add_custom_target(ravmo_man_page ALL DEPENDS ${RAVMO_MAN_PAGE})
install(FILES ${RAVMO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET ravmo)
    install(TARGETS ravmo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES dist/${RAVMO_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES dist/${RAVMO_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(DIRECTORY ${RAVMO_ICON_THEME_DIR}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

set(CPACK_PACKAGE_NAME ravmo)
set(CPACK_PACKAGE_VENDOR "Ravmo")
set(CPACK_PACKAGE_CONTACT "Ravmo <ravmo@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove repeated lines from text and files of any size")
set(CPACK_PACKAGE_DESCRIPTION
    "Ravmo 大数据去重复工具 removes repeated lines, exactly and without losing a byte: text pasted
into its window, a whole file in memory (UTF-8, GBK or UTF-16, any line separator), or files
larger than memory, spread over piece files on disk. The command-line tool ravmo-dedup runs the
same engines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the binaries link come from dpkg-shlibdeps; the CJK font and Qt's own Chinese
# texts are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET ravmo)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
endif()
include(CPack)
