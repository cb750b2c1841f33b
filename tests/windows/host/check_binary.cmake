# Reads Telvora.exe from the Linux side, with the mingw-w64 binutils: a GUI program that needs
# nothing beyond Windows' own DLLs, with its manifest, icon group 101 and version strings.
#   cmake -DOBJDUMP=… -DWINDRES=… -DEXE=… -P check_binary.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)
function(expect what condition)
    if(${condition})
        message(STATUS "ok   ${what}")
    else()
        message(STATUS "FAIL ${what}")
        math(EXPR count "${failures} + 1")
        set(failures ${count} PARENT_SCOPE)
    endif()
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "Subsystem[ \t]+00000002" gui "${headers}")
expect("the program is a Windows GUI program" gui)

# A DLL outside this list would have to be shipped beside the program (a Qt or C++ runtime DLL
# means the host was linked against something it must not need).
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(system_dlls advapi32.dll dwmapi.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll
    user32.dll wtsapi32.dll)
set(foreign "")
foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls)
        list(APPEND foreign ${dll})
    endif()
endforeach()
set(only_system TRUE)
if(foreign)
    set(only_system FALSE)
endif()
expect("it imports only Windows' own DLLs (others: ${foreign})" only_system)

execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc OUTPUT_VARIABLE resources
                COMMAND_ERROR_IS_FATAL ANY)
foreach(needle
        "101 14 /\\* RT_GROUP_ICON \\*/\nBEGIN\n[^\n]*Has 9 elements"
        "BLOCK \"040904e4\""
        "VALUE \"CompanyName\", \"Telvora\""
        "VALUE \"ProductName\", \"Telvora\""
        "VALUE \"FileDescription\", \"Telvora Connect\""
        "VALUE \"InternalName\", \"Telvora\""
        "VALUE \"OriginalFilename\", \"Telvora.exe\""
        "VALUE \"FileVersion\", \"1.0.1\\+2610252\""
        "VALUE \"ProductVersion\", \"1.0.1\\+2610252\""
        "VALUE \"Translation\", 0x409, 1252"
        # The manifest is stored as text, shown with its quotes doubled.
        "1 24 /\\* RT_MANIFEST \\*/"
        "requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
        ">PerMonitorV2<"
        "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"")
    string(REGEX MATCH "${needle}" found "${resources}")
    expect("resources: ${needle}" found)
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} failed")
endif()
