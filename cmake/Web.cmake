# The browser edition: the core and src/platform/web built with Emscripten
# into apps/web's page. The C and C++ libraries come from Debian's sources,
# built and cached outside the tree by scripts/web-deps, which prints their prefix.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/web-deps --print-prefix
                OUTPUT_VARIABLE web_deps_output RESULT_VARIABLE web_deps_result)
if(NOT web_deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/web-deps failed; its messages are above")
endif()
string(STRIP "${web_deps_output}" web_deps_output)
string(REGEX REPLACE ".*\n" "" TARVEX_WEB_DEPS "${web_deps_output}")
message(STATUS "Browser libraries: ${TARVEX_WEB_DEPS}")

# Only the prefix is searched: the machine's own libraries are for another CPU.
list(APPEND CMAKE_FIND_ROOT_PATH ${TARVEX_WEB_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${TARVEX_WEB_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} ${TARVEX_WEB_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# Emscripten's libc++ has coroutines only under std::experimental; the
# compat folder's <coroutine> names them in std.
include_directories(BEFORE SYSTEM ${PROJECT_SOURCE_DIR}/src/platform/web/compat)
# Headers found by no package file (utf8proc) are in the prefix too.
include_directories(SYSTEM ${TARVEX_WEB_DEPS}/include)
add_compile_options(-Wno-deprecated-experimental-coroutine)
# A task that ends resumes its awaiter in the same call (symmetric transfer),
# which WebAssembly does with tail calls (every current browser has them).
# Only those: clang 14 turns ordinary calls in tail position into wasm tail
# calls too, and some of those (a virtual call returning a Rect) came back
# with garbage in the browser, so the optimisation is off everywhere else.
add_compile_options(-mtail-call -fno-optimize-sibling-calls)
add_link_options(-mtail-call)
# The core catches exceptions (a failed task is logged and ends alone);
# Emscripten turns catching off unless asked. WebAssembly's own exceptions,
# not Emscripten's JavaScript ones, which route every call that may throw
# through JavaScript: with those a frame of 40 conversation lines took 2.7
# times the native build's time, with these 1.7 (bench/web/edition.mjs).
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)

set(TARVEX_PLATFORM_DIR platform/web CACHE STRING "" FORCE)
add_subdirectory(src)
add_subdirectory(apps/web)
# Not part of the app: its figures against the desktop build's (bench/web).
add_subdirectory(bench/web)
