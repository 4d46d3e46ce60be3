# The Debian package of the install that dist/ lays out, under /usr:
#   cmake --build build --target package      (or scripts/build-package)
# gives zuzi_3.5-1_amd64.deb. Included from the top folder, where CPack must be.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuzi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${ZUZI_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZUZI_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy Taobao and Tmall items into a Taobao data package")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Zovovoduvadurova (zuzi) is a tool for Taobao and Tmall sellers. It loads items
from an item-data service, downloads every picture, rewrites the descriptions
to point at the local pictures, and writes a Taobao data package: a UCS-2LE CSV
beside a folder of .tbi pictures and a desc folder.

The package holds the desktop program zuzi, zuzi-cli for scripts, and
zuzi-service, an item-data and configuration service with a sample marketplace,
with a systemd user unit that serves the installed sample.")
# The libraries the programs link, as dpkg-shlibdeps finds them; and what they use at
# run time without linking it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(ZUZI_RUNTIME_DEPENDS ca-certificates)
if(TARGET zuzi)
  # The window's CJK font, the browser launch and Qt's Chinese translation. Qt's platform
  # plugin (xcb), its input methods and the image plugins the window uses (JPEG, GIF,
  # PNG built in) come with libqt6gui6, which the program links.
  list(APPEND ZUZI_RUNTIME_DEPENDS fonts-noto-cjk xdg-utils qt6-translations-l10n)
endif()
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${ZUZI_RUNTIME_DEPENDS})
include(CPack)
