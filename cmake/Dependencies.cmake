# Every library comes from a Debian 12 package listed in scripts/packages.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
if(FW_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Desktop and network libraries. Only src/platform/linux and src/shell/gtk
# include their headers; the rest of the code sees them through interfaces.
pkg_check_modules(FW_X11 REQUIRED IMPORTED_TARGET
  xcb xcb-randr xcb-shm xcb-screensaver xcb-res xcb-xinput xcb-image xcb-xinerama)
pkg_check_modules(FW_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
pkg_check_modules(FW_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
pkg_check_modules(FW_GLIB REQUIRED IMPORTED_TARGET gio-2.0 libsecret-1)
pkg_check_modules(FW_NET REQUIRED IMPORTED_TARGET libcurl openssl)
pkg_check_modules(FW_IMAGE REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(FW_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(FW_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Unicode case mapping (util/text).
pkg_check_modules(FW_ICU REQUIRED IMPORTED_TARGET icu-uc)
