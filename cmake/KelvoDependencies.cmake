# Every third-party dependency is found here once, so each folder only links targets.
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.74 REQUIRED COMPONENTS log log_setup locale filesystem system thread date_time program_options)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(tl-expected REQUIRED)
find_package(Microsoft.GSL REQUIRED)
find_package(cpprestsdk REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Qml Quick Test)
find_package(PkgConfig REQUIRED)
# Debian's minizip ships a pkg-config file only (headers under <minizip/...>).
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

# Boost.Log is a shared library here.
add_compile_definitions(BOOST_LOG_DYN_LINK BOOST_ALL_DYN_LINK)
