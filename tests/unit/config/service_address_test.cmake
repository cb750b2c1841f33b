# The build's check of the service addresses, one address per case: TLS everywhere, plain HTTP
# only to a loopback address.
#   cmake -DCHECK=<cmake/service_address.cmake> -P service_address_test.cmake
set(cases
    "https://api.telvora.com|ok"
    "http://127.0.0.1:22102|ok"
    "http://127.0.0.1:22102/api|ok"
    "http://[::1]:8080/|ok"
    "http://api.telvora.com|refused"
    "http://127.0.0.1.example.com|refused"
    "http://localhost:8080|refused"
    "ftp://api.telvora.com|refused"
    "https://|refused"
    "api.telvora.com|refused")
set(failed 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 address)
    list(GET parts 1 expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -DNAME=TELVORA_API_BASE_URL "-DVALUE=${address}"
                            -P ${CHECK}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE message)
    if(status EQUAL 0)
        set(outcome ok)
    else()
        set(outcome refused)
    endif()
    if(NOT outcome STREQUAL expected)
        message(SEND_ERROR "${address}: ${outcome}, expected ${expected} ${message}")
        set(failed 1)
    endif()
endforeach()
if(NOT failed)
    message(STATUS "${CMAKE_CURRENT_LIST_FILE}: every address judged as expected")
endif()
