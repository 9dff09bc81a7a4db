# The DLL, the reference host, the operator tools and the Wine-run tests.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
enable_language(RC)
include(cmake/windows_identity.cmake)
include(cmake/message_table.cmake)
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wall> $<$<COMPILE_LANGUAGE:C,CXX>:-Wextra>
                    -D_WIN32_WINNT=0x0600 -DWINVER=0x0600)
# No runtime DLL of the compiler may be needed where the hook is installed.
add_link_options(-static -static-libgcc -static-libstdc++)
# Release binaries are these, stripped by scripts/package.sh, which keeps the
# debug information beside them (tavik_debug_info). The same commit must give
# the same bytes in any folder on any day: no build paths, no link time in
# the PE headers.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>)
add_link_options(-Wl,--no-insert-timestamp)

add_library(TavikHook SHARED
    ${TAVIK_CORE_SOURCES}
    hook/dll_main.cpp
    hook/handle_event.cpp
    base/event_clock.cpp
    settings/hook_settings.cpp
    settings/settings_file.cpp
    settings/excepted_address.cpp
    settings/users_file.cpp
    accounting/counter_store.cpp
    accounting/transfer_counters.cpp
    accounting/flow_limits.cpp
    accounting/reached_notices.cpp
    accounting/flow_warnings.cpp
    accounting/connection_users.cpp
    accounting/user_counters.cpp
    accounting/farm_counts.cpp
    accounting/farm_sender.cpp
    ${TAVIK_SHARING_CORE_SOURCES}
    sharing/odbc_calls.cpp
    sharing/farm_store.cpp
    reporting/activity_log.cpp
    reporting/notices.cpp
    reporting/event_log.cpp
    hook/TavikHook.def)
set_target_properties(TavikHook PROPERTIES PREFIX "" OUTPUT_NAME TavikHook)
tavik_windows_identity(TavikHook TavikHook.dll "TavikHook daily transfer meter for the file-transfer server")
tavik_message_table(TavikHook)
target_include_directories(TavikHook PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(TavikHook PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(TavikHook PRIVATE user32 advapi32)

# The shared counters: the platform-free rules and the ODBC edge, with the
# registry side that accounting keeps for them (it uses the counter store and
# its lock: a program linking this brings accounting/counter_store.cpp along,
# as the DLL does). odbc32.dll
# is found at run time, so nothing is linked for it.
add_library(tavik_sharing STATIC
    ${TAVIK_SHARING_CORE_SOURCES}
    base/record_text.cpp
    sharing/odbc_calls.cpp
    sharing/farm_store.cpp
    accounting/farm_sender.cpp)
target_include_directories(tavik_sharing PUBLIC ${CMAKE_SOURCE_DIR})

option(TAVIK_BUILD_TOOLS "Build the operator tools" ON)
option(TAVIK_BUILD_BENCH "Build the benchmarks" ON)
add_subdirectory(win32)
add_subdirectory(host)
if(TAVIK_BUILD_TOOLS)
  add_subdirectory(tools)
endif()
# What ships, with what is compiled into it; not the tests, where debug
# information would double the build time.
tavik_debug_info(TavikHook tavikhost tavik_host tavik_file_version)
if(TAVIK_BUILD_TOOLS)
  tavik_debug_info(tavikctl tavik_tool_support tavik_file_version)
endif()
if(TAVIK_BUILD_BENCH)
  add_subdirectory(bench)
endif()

# Wine tests run side by side, each in the prefix of the one "wine" slot it
# asks for (scripts/with-wine.sh --slots, scripts/test.sh): a Wine test's
# command starts with TAVIK_WINE_SLOT, and it sets TAVIK_WINE_TEST's properties.
set(TAVIK_WINE_SLOT ${CMAKE_SOURCE_DIR}/scripts/wine-slot.sh)
set(TAVIK_WINE_TEST RESOURCE_GROUPS wine:1)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_WINE_SLOT} wine)
include(cmake/python_tests.cmake)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
add_subdirectory(tests/wine)
add_subdirectory(tests/farm)
add_subdirectory(tests/metrics)
add_subdirectory(tests/ftp)
add_subdirectory(tests/scripts)
add_subdirectory(tests/page)
add_subdirectory(tests/release)
