# The Windows program's folder as it is shipped, laid out by every build of the Windows tree:
# <build>/Telvora with Telvora.exe, data\app.dll and its assets, the Qt libraries and plug-ins,
# and the C++ runtime from the SDK.
set(TELVORA_WINDOWS_FOLDER ${CMAKE_BINARY_DIR}/Telvora CACHE INTERNAL "The Windows program")

# The SDK's prefix, where Qt's package files are.
get_filename_component(TELVORA_WINDOWS_SDK "${Qt6_DIR}/../../.." ABSOLUTE)
find_program(TELVORA_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(TELVORA_MINGW_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
find_program(TELVORA_MINGW_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
# wine's copies of Windows' own DLLs tell which imports Windows itself satisfies.
set(windows_dlls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)

# Qt's targets are seen only in the folder that found them; this file lays out from the top.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent)
set(beside)
foreach(module Core Gui Widgets Network Concurrent)
    list(APPEND beside "$<TARGET_FILE:Qt6::${module}>")
endforeach()
# The C++ runtime that Qt and the library share: the SDK's copy, else the compiler's own.
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    if(EXISTS ${TELVORA_WINDOWS_SDK}/bin/${runtime})
        list(APPEND beside ${TELVORA_WINDOWS_SDK}/bin/${runtime})
    else()
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
            list(APPEND beside "${found}")
        endif()
    endif()
endforeach()
# The tray icon is an .ico file, which Qt reads through its ICO plug-in.
set(plugins "platforms|$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>"
            "tls|$<TARGET_FILE:Qt6::QSchannelBackendPlugin>"
            "imageformats|$<TARGET_FILE:Qt6::QICOPlugin>")
if(TARGET Qt6::QWindowsVistaStylePlugin)
    list(APPEND plugins "styles|$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>")
endif()

# One program folder: a target that lays it out with the given application library.
function(telvora_windows_folder target folder app)
    set(inputs ${CMAKE_BINARY_DIR}/${target}_inputs.cmake)
    file(GENERATE OUTPUT ${inputs} CONTENT "set(FOLDER [[${folder}]])
set(EXE [[${TELVORA_WINDOWS_HOST}]])
set(APP [[$<TARGET_FILE:${app}>]])
set(ASSETS [[${TELVORA_ASSET_DIR}/tray_icon.ico;${TELVORA_ASSET_DIR}/logo_mark.png]])
set(BESIDE [[${beside}]])
set(PLUGINS [[${plugins}]])
set(OBJDUMP [[${TELVORA_MINGW_OBJDUMP}]])
set(OBJCOPY [[${TELVORA_MINGW_OBJCOPY}]])
set(STRIP [[${TELVORA_MINGW_STRIP}]])
set(WINDOWS_DLLS [[${windows_dlls}]])
")
    add_custom_target(${target} ALL
        COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs} -P ${PROJECT_SOURCE_DIR}/cmake/windows_folder.cmake
        COMMENT "Laying out the Windows program in ${folder}"
        VERBATIM)
    add_dependencies(${target} ${app} telvora_windows_host)
endfunction()
telvora_windows_folder(telvora_windows_folder ${TELVORA_WINDOWS_FOLDER} telvora_app)

# The office build's program (app/CMakeLists.txt), a folder of its own beside the shipped one.
if(TARGET telvora_app_office)
    set(TELVORA_WINDOWS_OFFICE_FOLDER ${CMAKE_BINARY_DIR}/TelvoraOffice CACHE INTERNAL
        "The Windows program of the office build")
    telvora_windows_folder(telvora_windows_office_folder ${TELVORA_WINDOWS_OFFICE_FOLDER}
        telvora_app_office)
endif()

# The installer of that folder, for a per-user installation (cmake/windows_installer.cmake).
find_program(TELVORA_WIXL NAMES wixl REQUIRED)
find_program(TELVORA_WIXL_HEAT NAMES wixl-heat REQUIRED)
set(TELVORA_WINDOWS_INSTALLER_SOURCE ${PROJECT_SOURCE_DIR}/host/windows/installer/Telvora.wxs
    CACHE INTERNAL "The installer's WiX source")
set(TELVORA_WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/TelvoraConnect-${PROJECT_VERSION}-x64.msi
    CACHE INTERNAL "The Windows installer")
add_custom_target(telvora_windows_installer ALL
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${TELVORA_WINDOWS_FOLDER}
            -DWXS=${TELVORA_WINDOWS_INSTALLER_SOURCE} -DVERSION=${PROJECT_VERSION}
            -DOUTPUT=${TELVORA_WINDOWS_INSTALLER} -DWIXL=${TELVORA_WIXL} -DHEAT=${TELVORA_WIXL_HEAT}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer.cmake
    COMMENT "The Windows installer"
    VERBATIM)
add_dependencies(telvora_windows_installer telvora_windows_folder)
