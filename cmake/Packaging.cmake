# The Debian package, made by CPack from the install rules:
#   cmake --build build --target package     (or: cd build && cpack -G DEB)
# gives build/fenlio_<version>_amd64.deb.

set(FENLIO_PACKAGE_MAINTAINER "The Fenlio developers <fenlio@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenlio)
set(CPACK_PACKAGE_VENDOR "The Fenlio developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy Taobao item listings into Taobao Assistant data packages")
set(CPACK_PACKAGE_DESCRIPTION
    "Fenlio stocks a Taobao shop fast. It collects item listings (one item page,
one category of a shop, or a whole shop) into an item list, fetches each item
from the open-platform gateway, and writes the data package the Taobao
Assistant imports: a CSV file in layout 4.x or 5.x and a picture folder.

The package holds the desktop program (fenlio), the same jobs on the command
line (fenlio-cli) and a local simulator of the outside services (fenlio-sim).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs go in without their debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FENLIO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries, found by dpkg-shlibdeps from what the programs link,
# and Qt's platform plugins, which the window loads rather than links (the
# Qt libraries only recommend them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The captions are Chinese: a CJK font shows them; and the certificate store
# for https services. (The spreadsheet copy of a list is written by the
# programs themselves; whatever spreadsheet program the seller has opens it.)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, ca-certificates")
# deploy.ini under /etc is a configuration file: an edited one survives
# upgrades and "apt-get remove"; only a purge deletes it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
