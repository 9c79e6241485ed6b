# The Debian package, made by CPack from the install rules:
#   cmake --build build && (cd build && cpack -G DEB)
# Its dependencies on Debian's runtime libraries come from dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME orlanthe-quovaris)
set(CPACK_PACKAGE_VENDOR "Vantrell")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: the package's version is ${PROJECT_VERSION}-${OQ_DEBIAN_REVISION}.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OQ_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "Vantrell <${OQ_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts spreadsheet workbooks into YAML files")
set(CPACK_PACKAGE_DESCRIPTION
  "Lists workbooks (.xlsx and its family, and the other formats the program\n\
reads) in one window, in the order the user gives, and writes one YAML file\n\
per workbook, sheet, row or column: a sequence of mappings from the header\n\
texts of row 1 to the texts the cells display. A command-line converter does\n\
the same without a window.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps debugging information for the benchmarks; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${OQ_HOME_PAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Arial resolves to Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
if(OQ_PYTHON)
  # The Python module is built for this interpreter's version; the cluster
  # program needs Dask's distributed scheduler.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "${CPACK_DEBIAN_PACKAGE_DEPENDS}, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
