# Run with `cmake -P`: the API base URL rule on a table of addresses.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/base_url_check.cmake)

# url | test build | accepted
set(cases
  "https://api.omvex.cn|OFF|1"
  "https://api.omvex.cn/|OFF|1"
  "https://api.omvex.cn|ON|1"
  "http://127.0.0.1:18731|OFF|0"
  "http://127.0.0.1:18731|ON|1"
  "http://127.0.0.1|ON|1"
  "http://localhost:8080|ON|1"
  "http://LOCALHOST:8080|ON|1"
  "http://[::1]:8080|ON|1"
  "http://[::1]:8080/|ON|1"
  "http://example.com|ON|0"
  "http://10.0.0.5:8080|ON|0"
  "http://127.0.0.2:8080|ON|0"
  "http://localhost.example.com|ON|0"
  "http://127.0.0.1.example.com|ON|0"
  "http://127.0.0.1@example.com|ON|0"
  "http://127.0.0.1:8080@example.com|ON|0"
  "http://[::1]x:80|ON|0"
  "http://127.0.0.1:18731/api|ON|0"
  "https://api.omvex.cn/v1|OFF|0"
  "ftp://127.0.0.1|ON|0"
  "127.0.0.1:18731|ON|0")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 url)
  list(GET fields 1 test_build)
  list(GET fields 2 accepted)
  ov_check_api_base_url("${url}" ${test_build} error)
  if(accepted AND NOT error STREQUAL "")
    message(SEND_ERROR "refused but should pass: ${url} (test build ${test_build}): ${error}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT accepted AND error STREQUAL "")
    message(SEND_ERROR "accepted but should be refused: ${url} (test build ${test_build})")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
