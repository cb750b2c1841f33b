# The sign-in server and the inbox service receive tokens and faxes: they are reached over TLS.
# Plain HTTP is allowed only to this computer's loopback address, where the tests' simulator runs
# and nothing travels over a network.
function(telvora_check_service_address name value)
    set(loopback "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?(/.*)?$")
    if(value MATCHES "^https://[^/:]+" OR value MATCHES "${loopback}")
        return()
    endif()
    message(FATAL_ERROR "${name} is \"${value}\": tokens and faxes travel only over https://, or "
                        "over http:// to a loopback address such as http://127.0.0.1:8080")
endfunction()

# cmake -DNAME=... -DVALUE=... -P service_address.cmake checks one address, for the tests.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    telvora_check_service_address("${NAME}" "${VALUE}")
endif()
