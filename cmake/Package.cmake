# `make package` (cpack -G DEB in the build directory) makes quillory_<version>_<arch>.deb
# from the install rules (cmake/Install.cmake) under /usr, plus the autostart entry in /etc.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillory)
set(CPACK_PACKAGE_VENDOR "Brevant")
set(CPACK_PACKAGE_CONTACT "Quillory <quillory@quillory.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder that knows what you clicked")
set(CPACK_PACKAGE_DESCRIPTION "Quillory records the screen, a window or an application with its sound and notes each
click with the control that was clicked. It lives in the panel and has an editor for its recordings.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillory_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLORY_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillory.invalid/")
# The libraries the executable links come from dpkg-shlibdeps; the rest are what it starts
# or loads at run time: Node.js for the editor, GStreamer's decoders for H.264/AAC in the
# web view, the accessibility bus, and xdg-utils and the GTK icon theme for the desktop.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "nodejs (>= 18), gstreamer1.0-libav, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, at-spi2-core, hicolor-icon-theme")
# pkexec installs updates; without it the desktop's software tool or a person does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
# The autostart entry is the administrator's to edit (or to empty, turning Quillory's start
# with every session off): an upgrade keeps their version, a removal too until a purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/prerm ${CMAKE_SOURCE_DIR}/data/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package as a user meets it: its files, entries and Depends, its installed --version;
# a real install and removal only on a throwaway machine (CI=true).
add_test(NAME package.deb COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-package ${CMAKE_BINARY_DIR})
set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 900)

# Which processes the removal takes for the editor's server; needs no package.
add_test(NAME package.prerm-server-processes
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/prerm-server-processes ${CMAKE_SOURCE_DIR}/data/debian/prerm)
set_tests_properties(package.prerm-server-processes PROPERTIES LABELS unit TIMEOUT 60)
