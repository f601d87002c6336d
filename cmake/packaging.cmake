# The Debian package, built by `cpack -G DEB` in a release build tree (see
# scripts/package.sh). Its runtime Depends come from the binary through
# dpkg-shlibdeps; the libretro cores are only suggested, because Debian's core
# packages pull in a whole frontend.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenkite-runner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lumenkite-runner authors")
set(CPACK_PACKAGE_CONTACT "${LK_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Cores the runner's registry can use that Debian packages; EGL for cores that
# render with OpenGL (opened at run time, so shlibdeps cannot see it); the
# GStreamer launcher and plugins for replay clips (run as a child process).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "libretro-mgba, libretro-desmume, libegl1, gstreamer1.0-tools, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "headless libretro game runner driven over JSON lines
The runner is a child process that a desktop shell starts to play games
through libretro emulator cores. It reads JSON commands, one per line, on
standard input and answers with JSON events on standard output: video frames
as PNG data URLs or a raw loopback stream, audio on the desktop device, save
states, screenshots, rollback netplay and replay clips.
.
Cores are looked up in /usr/lib/lumenkite-runner/cores; the fill-cores helper
beside the runner links the cores of installed Debian libretro packages there.")

include(CPack)
