# The rule for the API base URL, kept apart so that a test can run it on a
# table of addresses with `cmake -P`.
#
# A shipped build talks to the maker's server over https only. A test build
# may also use plain http, but only to this machine (127.0.0.1, localhost or
# [::1]): a test build pointed at any other http host would send device
# identities and accept update offers in clear text.
#
# Sets <out_var> to the error text, or to "" when the URL is acceptable.
function(ov_check_api_base_url url test_build out_var)
  string(TOLOWER "${url}" lowered)
  if(NOT lowered MATCHES "^https?://[^/]+/*$")
    set(${out_var} "OV_API_BASE_URL must be a scheme and host without a path (got '${url}')" PARENT_SCOPE)
    return()
  endif()
  if(lowered MATCHES "^https://")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  if(NOT test_build)
    set(${out_var} "OV_API_BASE_URL must be an https address in a shipped build (got '${url}'); only a test build (-DOV_TEST_BUILD=ON) may use http, and only to a loopback host" PARENT_SCOPE)
    return()
  endif()
  if(NOT lowered MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?/*$")
    set(${out_var} "OV_API_BASE_URL may use http only for a loopback host (127.0.0.1, localhost or [::1]) in a test build (got '${url}')" PARENT_SCOPE)
    return()
  endif()
  set(${out_var} "" PARENT_SCOPE)
endfunction()
