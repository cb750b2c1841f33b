# Installing the program. `cmake --install` lays it out as it runs from the build tree:
#   bin/telvora, bin/data/app.so, bin/data/assets/…, share/applications/telvora.desktop, the
#   hicolor icons, the AppStream metadata and the manual page. The entry's Exec names bin/telvora
#   under the prefix of the install itself.
# The Debian package (component "deb", built by CPack) keeps the same relative data folder in an
# FHS place: lib/telvora/telvora with lib/telvora/data/…, and bin/telvora as a link to it.
include(GNUInstallDirs)

set(asset_dir ${PROJECT_SOURCE_DIR}/app/assets)
set(runtime_assets ${asset_dir}/tray_icon.ico ${asset_dir}/logo_mark.png)

function(telvora_install_program component program_dir exec)
    set(extra)
    if(NOT component STREQUAL "program")
        set(extra EXCLUDE_FROM_ALL)
    endif()
    install(TARGETS telvora RUNTIME DESTINATION ${program_dir} COMPONENT ${component} ${extra})
    install(TARGETS telvora_app LIBRARY DESTINATION ${program_dir}/data
            COMPONENT ${component} ${extra})
    install(FILES ${runtime_assets} DESTINATION ${program_dir}/data/assets
            COMPONENT ${component} ${extra})
    install(DIRECTORY ${asset_dir}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
            COMPONENT ${component} ${extra})
    install(FILES ${CMAKE_BINARY_DIR}/share/io.telvora.desktop.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${component} ${extra})
    install(FILES ${CMAKE_BINARY_DIR}/share/telvora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component} ${extra})
    set(template ${PROJECT_SOURCE_DIR}/host/telvora.desktop.in)
    set(desktop ${CMAKE_BINARY_DIR}/${component}/telvora.desktop)
    if(exec)
        set(TELVORA_DESKTOP_EXEC ${exec})
        configure_file(${template} ${desktop} @ONLY)
        install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
                COMPONENT ${component} ${extra})
    else()
        # Without a fixed command the entry names the program where it is installed.
        install(CODE "
            set(telvora_desktop_template [[${template}]])
            set(telvora_desktop_out [[${desktop}]])
            set(telvora_desktop_program [[${program_dir}/telvora]])
            set(telvora_desktop_dir [[${CMAKE_INSTALL_DATADIR}/applications]])
            include([[${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake]])"
            COMPONENT ${component} ${extra})
    endif()
endfunction()

# What software centres show of the program (its AppStream metadata, with this release) and its
# manual page, the same for both layouts.
configure_file(${PROJECT_SOURCE_DIR}/host/io.telvora.desktop.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/io.telvora.desktop.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/host/telvora.1 ${CMAKE_BINARY_DIR}/share/telvora.1 COPYONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/share/telvora.1)

telvora_install_program(program bin "")

# The Debian package: the program under lib/telvora (its data folder beside it), started through
# bin/telvora, with the desktop entry, the icons, and the package's copyright and changelog.
telvora_install_program(deb lib/telvora "telvora")
file(CREATE_LINK ../lib/telvora/telvora ${CMAKE_BINARY_DIR}/deb/telvora SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/deb/telvora DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)

set(doc ${CMAKE_BINARY_DIR}/deb/doc)
file(MAKE_DIRECTORY ${doc})
configure_file(${PROJECT_SOURCE_DIR}/host/debian/copyright ${doc}/copyright COPYONLY)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
"telvora (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- Telvora <support@telvora.com>  ${changelog_date}
")
execute_process(COMMAND gzip -9nf ${doc}/changelog)
install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/telvora
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvora)
set(CPACK_PACKAGE_VENDOR Telvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prints the faxes of a Telvora inbox automatically")
# CPack puts the summary above this as the synopsis; lines stay under 80 characters.
set(CPACK_DEBIAN_DEB_DESCRIPTION "Telvora Connect watches the Telvora fax inbox of the signed-in
account and prints every new fax once, on the chosen printer, optionally
with a footer on each page. It runs in the background with a tray icon
and one small window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_DEBIAN_DEB_PACKAGE_NAME telvora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Telvora <support@telvora.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries the program opens at run time, which no link records: Qt's display plug-ins and the
# keyring that holds the sign-in.
set(CPACK_DEBIAN_DEB_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_DEB_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
