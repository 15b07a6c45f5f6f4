# The pages: Vite builds web/ into the build tree, fw-embed-assets compresses
# every file with Brotli into a generated source of the fennowick library
# (ui/embedded_assets.hpp), together with the 32-pixel icon's pixels. Any
# change under web/ or to the icon rebuilds and re-embeds them.
# Included from src/CMakeLists.txt, after the fennowick target exists.

find_program(FW_NODE node REQUIRED)
pkg_check_modules(FW_PNG REQUIRED IMPORTED_TARGET libpng)

set(FW_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(FW_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(FW_WEB_VITE ${FW_WEB_DIR}/node_modules/vite/bin/vite.js)
set(FW_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)
set(FW_WINDOW_ICON ${PROJECT_SOURCE_DIR}/icons/32x32.png)

if(NOT EXISTS ${FW_WEB_VITE})
  message(FATAL_ERROR "The pages' packages are missing: run scripts/setup.sh (npm ci in web/)")
endif()

file(GLOB_RECURSE FW_WEB_SOURCES CONFIGURE_DEPENDS ${FW_WEB_DIR}/src/*)
list(APPEND FW_WEB_SOURCES
  ${FW_WEB_DIR}/index.html ${FW_WEB_DIR}/update.html ${FW_WEB_DIR}/vite.config.js
  ${FW_WEB_DIR}/package.json ${FW_WEB_DIR}/package-lock.json)

add_executable(fw-embed-assets ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(fw-embed-assets PRIVATE fw_warnings PkgConfig::FW_BROTLI PkgConfig::FW_PNG)

add_custom_command(
  OUTPUT ${FW_ASSETS_CPP}
  COMMAND ${FW_NODE} ${FW_WEB_VITE} build --config ${FW_WEB_DIR}/vite.config.js
          --outDir ${FW_WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND fw-embed-assets --dist ${FW_WEB_DIST} --icon ${FW_WINDOW_ICON} --out ${FW_ASSETS_CPP}
  WORKING_DIRECTORY ${FW_WEB_DIR}
  DEPENDS ${FW_WEB_SOURCES} ${FW_WINDOW_ICON} fw-embed-assets
  COMMENT "Building the pages and embedding them"
  VERBATIM)

target_sources(fennowick PRIVATE ${FW_ASSETS_CPP})
