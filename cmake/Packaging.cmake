# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` installs,
# its dependencies read from the shared libraries the program and its reader use.
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "Lumora maintainers <maintainers@lumora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "view, touch up, crop and print one photo at a time")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumora opens one photo in a window sized to it, applies one-click edits, crops to print
proportions, repairs red eye, steps through the photos of its folder, undoes, prints and saves.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugin at run time, so no library names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
