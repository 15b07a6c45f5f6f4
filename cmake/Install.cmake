# The agent installs as a desktop program (cmake --install, and the Debian
# package of cmake/Package.cmake from the same rules):
#   bin/fennowick-agent
#   share/applications/<identifier>.desktop
#   share/icons/hicolor/<size>/apps/<identifier>.png, scalable/apps/<identifier>.svg
#   share/man/man1/fennowick-agent.1.gz
#   share/doc/fennowick-desktop-agent/copyright, changelog.gz
# The program needs nothing else at run time: the pages and the window icon are
# embedded in it.
include(GNUInstallDirs)

# The identifier names the desktop entry and the icon, as the freedesktop
# specifications recommend (reverse domain). It is read from the application's
# configuration so that the two can never differ.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/ui/app_config.hpp FW_ID_LINE
     REGEX "APP_IDENTIFIER = \"[^\"]+\"")
file(STRINGS ${PROJECT_SOURCE_DIR}/src/ui/app_config.hpp FW_NAME_LINE
     REGEX "PRODUCT_NAME = \"[^\"]+\"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" FW_APP_ID "${FW_ID_LINE}")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" FW_PRODUCT_NAME "${FW_NAME_LINE}")
if(NOT FW_APP_ID MATCHES "^[a-z0-9]+(\\.[a-z0-9-]+)+$" OR NOT FW_PRODUCT_NAME)
  message(FATAL_ERROR "cannot read the identifier and product name from src/ui/app_config.hpp")
endif()

# GTK names the windows' X class after the program: its file name with the
# first letter in upper case ("fennowick-agent" -> "Fennowick-agent"). Docks
# and task bars match windows to the entry by StartupWMClass.
get_target_property(FW_AGENT_PROGRAM fennowick-agent OUTPUT_NAME)
if(NOT FW_AGENT_PROGRAM)
  set(FW_AGENT_PROGRAM fennowick-agent)
endif()
string(SUBSTRING "${FW_AGENT_PROGRAM}" 0 1 FW_FIRST)
string(SUBSTRING "${FW_AGENT_PROGRAM}" 1 -1 FW_REST)
string(TOUPPER "${FW_FIRST}" FW_FIRST)
set(FW_WM_CLASS "${FW_FIRST}${FW_REST}")

install(TARGETS fennowick-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Exec names the program without a folder: the launcher finds it on PATH, which
# holds bin/ of every usual prefix (/usr, /usr/local, ~/.local).
configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop-entry.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/${FW_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${FW_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Each picture goes to the folder of its pixel size (128x128@2x.png has 256).
set(FW_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION ${FW_HICOLOR}/${size}/apps
          RENAME ${FW_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION ${FW_HICOLOR}/scalable/apps
        RENAME ${FW_APP_ID}.svg)

# The package's name, which names its documentation folder too; the same as
# the credential store's service name (ui/app_config.hpp).
set(FW_PACKAGE_NAME fennowick-desktop-agent)

# The manual page and the documentation files, compressed as Debian's own
# are (gzip -9 without a name or time stamp, so the same sources give the
# same bytes). Made when CMake runs, and again when one of them changes.
set(FW_DOC_SOURCES ${PROJECT_SOURCE_DIR}/packaging/fennowick-agent.1
    ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/packaging/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FW_DOC_SOURCES})
# The changelog's newest entry names this package and this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog FW_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT FW_CHANGELOG_TOP MATCHES "^${FW_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for ${FW_PACKAGE_NAME} "
                      "${PROJECT_VERSION}, not: ${FW_CHANGELOG_TOP}")
endif()
set(FW_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/fennowick-agent.1
               ${CMAKE_BINARY_DIR}/packaging/fennowick-agent.1 @ONLY)
function(fw_gzip in out)
  execute_process(COMMAND gzip -9 -n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${in} with gzip")
  endif()
endfunction()
fw_gzip(${CMAKE_BINARY_DIR}/packaging/fennowick-agent.1 ${CMAKE_BINARY_DIR}/packaging/fennowick-agent.1.gz)
fw_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/fennowick-agent.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${FW_PACKAGE_NAME})
