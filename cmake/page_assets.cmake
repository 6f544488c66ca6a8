# The page (frontend/dist, built by npm when OV_BUILD_FRONTEND is on) as the
# library ov_assets: its files embedded in the program (embed_assets.cmake),
# in the object format of the target.
if(WIN32)
  set(OV_ASSETS_FORMAT pe)
else()
  set(OV_ASSETS_FORMAT elf)
endif()
set(OV_DIST_DIR ${CMAKE_SOURCE_DIR}/frontend/dist)
if(OV_BUILD_FRONTEND)
  file(GLOB_RECURSE OV_PAGE_SOURCES CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/frontend/src/* ${CMAKE_SOURCE_DIR}/frontend/public/*)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page-build.stamp
    COMMAND npm run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page-build.stamp
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend
    DEPENDS ${OV_PAGE_SOURCES} ${CMAKE_SOURCE_DIR}/frontend/index.html
            ${CMAKE_SOURCE_DIR}/frontend/vite.config.js ${CMAKE_SOURCE_DIR}/frontend/package-lock.json
    COMMENT "Building the page (frontend/dist)"
    VERBATIM)
  set(OV_PAGE_STAMP ${CMAKE_BINARY_DIR}/page-build.stamp)
endif()
add_custom_target(ov_assets_table
  COMMAND ${CMAKE_COMMAND} -DDIST=${OV_DIST_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
          -DFORMAT=${OV_ASSETS_FORMAT}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${OV_PAGE_STAMP}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  COMMENT "Embedding frontend/dist"
  VERBATIM)
add_library(ov_assets STATIC ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_dependencies(ov_assets ov_assets_table)
target_link_libraries(ov_assets PUBLIC ov_config)
