# The Debian package (cpack -G DEB, or scripts/package.sh), made from the
# install rules of cmake/Install.cmake. Everything goes under /usr, and the
# package has no maintainer scripts: the icon cache and the menu are brought
# up to date by the triggers of the packages that own them.

set(CPACK_PACKAGE_NAME ${FW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${FW_PRODUCT_NAME}")
set(FW_PACKAGE_MAINTAINER "${FW_PRODUCT_NAME} <desktop-agent@fennowick.dev>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${FW_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop agent of the ${FW_PRODUCT_NAME} time-tracking service")
# The extended description (CPack puts the summary above it as the synopsis
# and indents each line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The agent runs in the background of an X11 desktop session with a tray
icon. It records the active window and idle time as work segments under
the project and task the user chose, takes screenshots and counts (never
records) keyboard and mouse input when the workspace allows it, keeps
everything in a local spool while offline, and uploads it to the
${FW_PRODUCT_NAME} service.")
# The shared libraries the agent links, with the versions they need, are
# found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The pairing's bearer token is kept by a Secret Service provider over D-Bus.
# It is not a link dependency and any provider will do (KDE's wallet and
# KeePassXC serve too), so the usual one is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Installing builds only the agent, not every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
