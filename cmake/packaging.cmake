# `make package` (the top-level Makefile) configures a Release build for /usr and runs CPack here: a .deb
# for Debian 12 with the four programs, their manual pages (every man/*.1), the desktop entry and icons
# (resources/), the licence as the package's copyright file and a Debian changelog; dependencies come from
# dpkg-shlibdeps.
if(NOT TABVERT_GUI OR NOT UNIX OR APPLE)
    return()
endif()

find_program(GZIP_PROGRAM gzip REQUIRED)

# Manual pages and the changelog go in compressed with gzip -9n (no name, no time stamp), as Debian wants.
function(tabvert_gzipped source output)
    get_filename_component(name ${output} NAME)
    string(REGEX REPLACE "\\.gz$" "" plain ${output})
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND ${GZIP_PROGRAM} -9nf ${plain}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
endfunction()

set(package_folder ${CMAKE_BINARY_DIR}/package)
file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
set(package_files)
foreach(page IN LISTS man_pages)
    get_filename_component(name ${page} NAME)
    tabvert_gzipped(${page} ${package_folder}/man/${name}.gz)
    install(FILES ${package_folder}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    list(APPEND package_files ${package_folder}/man/${name}.gz)
endforeach()
tabvert_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${package_folder}/changelog.gz)
list(APPEND package_files ${package_folder}/changelog.gz)
add_custom_target(package_files ALL DEPENDS ${package_files})

install(FILES ${package_folder}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabvert)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tabvert developers")
set(CPACK_PACKAGE_CONTACT "The Tabvert developers <tabvert@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert payment-register workbooks into CSV in code page 1251")
# The long description as Debian shows it: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tabvert lists the workbooks (.xls, .xlsx) of a working folder beside their\n"
    "CSV twins and converts one at a time: it exports the active sheet as\n"
    "semicolon-separated text in code page 1251, keeps the register lines, totals\n"
    "the payment amounts and shows the result in its own text editor. A built-in\n"
    "spreadsheet engine reads BIFF8, BIFF5 and Office Open XML workbooks; no\n"
    "office suite is needed. The interface is Russian.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the linker cannot see: Qt's platform plugins (no window without them), and the window face's
# same-width look-alike and the toolkit's Russian dialog texts, which the program uses where installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
