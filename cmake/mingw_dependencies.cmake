# The Windows cross build's libraries that Debian does not ship for MinGW, built with the same toolchain:
# expat from Debian's own source, GoogleTest from Debian's /usr/src/googletest. zlib comes from
# libz-mingw-w64-dev.
include(ExternalProject)

# libz.a, not the import library of a zlib DLL: nothing to ship beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)

set(expat_prefix ${CMAKE_BINARY_DIR}/_deps/expat)
set(expat_library ${expat_prefix}/lib/libexpat.a)
ExternalProject_Add(expat_external
    PREFIX ${expat_prefix}
    INSTALL_DIR ${expat_prefix}
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -DPACKAGE=expat -DDEST=<SOURCE_DIR> -P ${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake
    # Debian 12's security patches test `#if XML_DTD == 1`, which the CMake configuration header (unlike
    # the autotools one Debian builds with) defines empty.
    PATCH_COMMAND sed -i "s/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/" <SOURCE_DIR>/expat/expat_config.h.cmake
    SOURCE_SUBDIR expat
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
        -DCMAKE_INSTALL_LIBDIR=lib
        -DEXPAT_SHARED_LIBS=OFF
        -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF
        -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_BUILD_FUZZERS=OFF
    BUILD_BYPRODUCTS ${expat_library}
    UPDATE_DISCONNECTED ON)

# The imported target exists before find_package(EXPAT) runs, which then only checks the paths.
file(MAKE_DIRECTORY ${expat_prefix}/include)
add_library(EXPAT::EXPAT STATIC IMPORTED GLOBAL)
set_target_properties(EXPAT::EXPAT PROPERTIES
    IMPORTED_LOCATION ${expat_library}
    INTERFACE_INCLUDE_DIRECTORIES ${expat_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
add_dependencies(EXPAT::EXPAT expat_external)
set(EXPAT_INCLUDE_DIR ${expat_prefix}/include CACHE PATH "" FORCE)
set(EXPAT_LIBRARY ${expat_library} CACHE FILEPATH "" FORCE)

if(TABVERT_TESTS)
    set(TABVERT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source (Debian's googletest package)")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Defines GTest::gtest and GTest::gtest_main, as find_package(GTest) does.
    add_subdirectory(${TABVERT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
endif()
