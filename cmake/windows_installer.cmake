# Builds the Windows installer (an MSI, with wixl) from the laid-out program folder. Every file of
# the folder is listed anew each time, so the installer ships exactly what the folder holds. The
# MSI is rebuilt only when the folder or the installer's source is newer than it.
#
#   cmake -DFOLDER=<program folder> -DWXS=<Telvora.wxs> -DVERSION=<a.b.c> -DOUTPUT=<file.msi>
#         -DWIXL=<wixl> -DHEAT=<wixl-heat> -P windows_installer.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "The Windows program folder ${FOLDER} is empty")
endif()

set(stale FALSE)
if(NOT EXISTS "${OUTPUT}" OR "${WXS}" IS_NEWER_THAN "${OUTPUT}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OUTPUT}")
    set(stale TRUE)
endif()
foreach(file ${files})
    if("${FOLDER}/${file}" IS_NEWER_THAN "${OUTPUT}")
        set(stale TRUE)
    endif()
endforeach()
# A file taken out of the folder makes the installer stale too.
set(listing "${OUTPUT}.files")
if(EXISTS "${listing}")
    file(READ "${listing}" listed)
    if(NOT listed STREQUAL "${files}")
        set(stale TRUE)
    endif()
endif()
if(NOT stale)
    return()
endif()

# wixl takes the files' paths relative to where it runs: it runs beside the folder.
get_filename_component(parent "${FOLDER}" DIRECTORY)
get_filename_component(name "${FOLDER}" NAME)
list(TRANSFORM files PREPEND "${name}/" OUTPUT_VARIABLE relative)
list(JOIN relative "\n" text)
set(fragment "${OUTPUT}.files.wxs")
file(WRITE "${fragment}.in" "${text}\n")
execute_process(COMMAND "${HEAT}" --prefix "${name}/" --directory-ref INSTALLDIR
                        --component-group ProgramFiles --var var.SourceDir
                INPUT_FILE "${fragment}.in" OUTPUT_FILE "${fragment}"
                COMMAND_ERROR_IS_FATAL ANY)
# The installer replaces every version up to its own, its own included: below the next one.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" matched "${VERSION}")
if(NOT matched)
    message(FATAL_ERROR "The installer's version must be three numbers, not ${VERSION}")
endif()
math(EXPR next_build "${CMAKE_MATCH_3} + 1")
set(next_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_build}")
execute_process(COMMAND "${WIXL}" --arch x64 -D "Version=${VERSION}"
                        -D "NextVersion=${next_version}" -D "SourceDir=${name}"
                        -D "Icon=${name}/data/assets/tray_icon.ico"
                        -o "${OUTPUT}.partial" "${WXS}" "${fragment}"
                WORKING_DIRECTORY "${parent}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
# wixl reports some faults only as warnings on standard error; none is expected.
if(failed OR output MATCHES "CRITICAL|WARNING")
    file(REMOVE "${OUTPUT}.partial")
    message(FATAL_ERROR "wixl could not build ${OUTPUT}:\n${output}")
endif()
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
file(WRITE "${listing}" "${files}")
list(LENGTH files count)
message(STATUS "Windows installer ${OUTPUT}: version ${VERSION}, ${count} files")
