# Read by CPack for each generator: the Debian package installs under /usr,
# the tarball holds the bare tree (bin/, share/) to unpack under any prefix.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
