# Installing the program. `cmake --install` lays it out as it runs from the build tree:
#   bin/telvora, bin/data/app.so, bin/data/assets/…, share/applications/telvora.desktop and the
#   hicolor icons.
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
    set(TELVORA_DESKTOP_EXEC ${exec})
    set(desktop ${CMAKE_BINARY_DIR}/${component}/telvora.desktop)
    configure_file(${PROJECT_SOURCE_DIR}/host/telvora.desktop.in ${desktop} @ONLY)
    install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT ${component} ${extra})
endfunction()

telvora_install_program(program bin "${CMAKE_INSTALL_PREFIX}/bin/telvora")
