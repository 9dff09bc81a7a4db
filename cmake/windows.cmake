# The DLL, the reference host, the operator tools and the Wine-run tests.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_compile_options(-Wall -Wextra -D_WIN32_WINNT=0x0600 -DWINVER=0x0600)
# No runtime DLL of the compiler may be needed where the hook is installed.
add_link_options(-static -static-libgcc -static-libstdc++)

add_library(TavikHook SHARED
    ${TAVIK_CORE_SOURCES}
    hook/dll_main.cpp
    hook/handle_event.cpp
    hook/event_clock.cpp
    settings/hook_settings.cpp
    settings/settings_file.cpp
    settings/excepted_address.cpp
    accounting/counter_store.cpp
    accounting/transfer_counters.cpp
    accounting/flow_limits.cpp
    accounting/flow_warnings.cpp
    reporting/activity_log.cpp
    reporting/notices.cpp
    hook/TavikHook.def)
set_target_properties(TavikHook PROPERTIES PREFIX "" OUTPUT_NAME TavikHook)
target_include_directories(TavikHook PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(TavikHook PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(TavikHook PRIVATE user32 advapi32)

option(TAVIK_BUILD_TOOLS "Build the operator tools" ON)
option(TAVIK_BUILD_BENCH "Build the benchmarks" ON)
add_subdirectory(host)
if(TAVIK_BUILD_TOOLS)
  add_subdirectory(tools)
endif()
if(TAVIK_BUILD_BENCH)
  add_subdirectory(bench)
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
add_subdirectory(tests/wine)
add_subdirectory(tests/ftp)
add_subdirectory(tests/scripts)
