# Native build of the core and its unit tests, under ASan and UBSan.
set(TAVIK_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_compile_options(${TAVIK_SANITIZE} -Wall -Wextra)
add_link_options(${TAVIK_SANITIZE})

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

add_library(tavik_core STATIC ${TAVIK_CORE_SOURCES})
target_include_directories(tavik_core PUBLIC ${CMAKE_SOURCE_DIR})
add_library(tavik_sharing_core STATIC ${TAVIK_SHARING_CORE_SOURCES})
target_link_libraries(tavik_sharing_core PUBLIC tavik_core)
add_library(tavik_ftp_core STATIC ${TAVIK_FTP_CORE_SOURCES})
target_include_directories(tavik_ftp_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavik_ftp_core PUBLIC tavik_core)
add_library(tavik_tool_core STATIC ${TAVIK_TOOL_CORE_SOURCES})
target_include_directories(tavik_tool_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavik_tool_core PUBLIC tavik_core)
add_library(tavik_report_core STATIC ${TAVIK_REPORT_CORE_SOURCES})
target_link_libraries(tavik_report_core PUBLIC tavik_core tavik_tool_core)

file(GLOB TAVIK_CORE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/core/*.cpp)
add_executable(core_tests ${TAVIK_CORE_TESTS})
target_link_libraries(core_tests PRIVATE tavik_core tavik_ftp_core tavik_tool_core tavik_report_core tavik_sharing_core
                      GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(core_tests)
