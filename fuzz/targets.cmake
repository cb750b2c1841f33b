# The fuzz targets, fuzz_<name> built from fuzz/<name>_fuzz.cpp with its kept corpus in
# fuzz/corpus/<name>; the fuzz tree builds them and the test tree runs each briefly.
set(TELVORA_FUZZ_TARGETS
    json iso8601 http_request url_encoding ledger settings received_fax jwt_subject
    oauth_response inbox_response method_codec fax_number)
