# The Debian package of the program (CPack's DEB generator):
#   cmake --build <dir> --target package  ->  omvex-invoice-print_<version>_<arch>.deb
# Its library dependencies come from dpkg-shlibdeps; the data it needs at run
# time are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME omvex-invoice-print)
set(CPACK_PACKAGE_VERSION "${OV_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR Omvex)
set(CPACK_PACKAGE_CONTACT "${OV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge-print Chinese electronic invoices (Omvex发票打印助手)")
set(CPACK_PACKAGE_DESCRIPTION "A desktop tool for accountants and office staff who print Chinese
electronic invoices. Invoice files (PDF, OFD, XML, images) and folders dropped
on the window or opened with it are read (each invoice's QR code: type, code,
number, amount, date, check code), listed with duplicates and totals, laid out
one, two or four to an A4 sheet, and printed or saved as one merged PDF plus
an xlsx list.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time data: CJK fonts for invoices that do not embed theirs (the page and
# the print), poppler's CJK character maps (the host's print of the merged
# PDF), Tesseract's Chinese, English and orientation models (reading photos
# whose QR code is gone), and xdg-open (showing a saved file without a file
# manager on the bus).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, poppler-data, tesseract-ocr-chi-sim, tesseract-ocr-eng, tesseract-ocr-osd, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
