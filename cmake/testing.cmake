# tabvert_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable per library. The tests read
# fixtures only from this tree (tests/data) and find the helpers in tests/support.
function(tabvert_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main project_warnings)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${T_NAME} PRIVATE
        TABVERT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
        TABVERT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(CMAKE_CROSSCOMPILING)
        # Listing the tests would run the program at build time; scripts/windows-ci.sh runs it instead.
        return()
    endif()
    include(GoogleTest)
    gtest_discover_tests(${T_NAME}
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_TIMEOUT 60)
endfunction()
