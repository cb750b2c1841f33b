# Lays out the Windows program as it is shipped, ready to zip, and checks that every DLL that a
# binary in it imports is either in the folder or part of Windows:
#
#   Telvora.exe, the Qt and C++ runtime DLLs beside it
#   platforms\qwindows.dll, tls\qschannelbackend.dll, imageformats\qico.dll (Qt's plug-ins,
#   found beside the program)
#   data\app.dll, data\assets\...
#
#   cmake -DINPUTS=<file> -P windows_folder.cmake
# where the inputs file sets FOLDER, EXE, APP, ASSETS, BESIDE (DLLs beside the program), PLUGINS
# ("<subdir>|<file>" each), OBJDUMP, OBJCOPY, STRIP and WINDOWS_DLLS (a folder of Windows' own
# DLLs).
cmake_minimum_required(VERSION 3.25)
include("${INPUTS}")

# Binaries ship without their debug sections and symbol tables (the C++ runtime alone carried
# 18 MB of them); what was stripped is kept beside the folder, in <folder>-debug, for reading a
# crash. A binary is written only when its stripped form changed, so that the installer is not
# rebuilt for nothing.
function(place file folder)
    file(MAKE_DIRECTORY "${folder}")
    get_filename_component(name "${file}" NAME)
    if(NOT name MATCHES "\\.(dll|exe)$")
        execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${folder}/${name}"
                        COMMAND_ERROR_IS_FATAL ANY)
        return()
    endif()
    file(RELATIVE_PATH inside "${FOLDER}" "${folder}/${name}")
    set(debug "${FOLDER}-debug/${inside}.debug")
    if(NOT EXISTS "${debug}" OR "${file}" IS_NEWER_THAN "${debug}")
        get_filename_component(debugFolder "${debug}" DIRECTORY)
        file(MAKE_DIRECTORY "${debugFolder}")
        execute_process(COMMAND ${OBJCOPY} --only-keep-debug "${file}" "${debug}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # The stripped file's header is stamped with the time of its source, not of this run, so
    # that an unchanged binary strips to the same bytes.
    file(TIMESTAMP "${file}" stamp "%s" UTC)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${stamp}
                            ${STRIP} --strip-all -o "${folder}/${name}.stripped" "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${folder}/${name}.stripped"
                            "${folder}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${folder}/${name}.stripped")
endfunction()

place("${EXE}" "${FOLDER}")
place("${APP}" "${FOLDER}/data")
foreach(asset ${ASSETS})
    place("${asset}" "${FOLDER}/data/assets")
endforeach()
foreach(dll ${BESIDE})
    place("${dll}" "${FOLDER}")
endforeach()
foreach(plugin ${PLUGINS})
    # "<subdir>|<file>": the plug-in's folder beside the program, and the plug-in itself.
    string(REPLACE "|" ";" parts "${plugin}")
    list(GET parts 0 subdir)
    list(GET parts 1 file)
    place("${file}" "${FOLDER}/${subdir}")
endforeach()

# What the folder offers: the program's own DLLs are found beside Telvora.exe (the application
# library and the plug-ins are loaded by path, their imports from the program's folder).
file(GLOB shipped RELATIVE "${FOLDER}" "${FOLDER}/*.dll")
string(TOLOWER "${shipped}" shipped)
# Windows' printer driver interface is a DLL named .drv.
file(GLOB windows RELATIVE "${WINDOWS_DLLS}" "${WINDOWS_DLLS}/*.dll" "${WINDOWS_DLLS}/*.drv")
string(TOLOWER "${windows}" windows)

file(GLOB_RECURSE binaries "${FOLDER}/*.exe" "${FOLDER}/*.dll")
set(missing "")
foreach(binary ${binaries})
    execute_process(COMMAND ${OBJDUMP} -p "${binary}" OUTPUT_VARIABLE headers
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import ${imports})
        string(REPLACE "DLL Name: " "" dll "${import}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" dll)
        if(dll IN_LIST shipped OR dll IN_LIST windows OR dll MATCHES "^(api|ext)-ms-win-")
            continue()
        endif()
        file(RELATIVE_PATH name "${FOLDER}" "${binary}")
        list(APPEND missing "${name} needs ${dll}")
    endforeach()
endforeach()
if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "The Windows folder lacks DLLs:\n  ${text}")
endif()
list(LENGTH binaries count)
message(STATUS "Windows folder ${FOLDER}: ${count} binaries, every import satisfied")
