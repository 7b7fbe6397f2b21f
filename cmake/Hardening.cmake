# The hardening a distribution's build flags bring (Debian's dpkg-buildflags with
# hardening=+all), for a build whose caller gives none: each flag only where the
# caller's own flags, or the compiler by default, do not already set it. Optimized
# builds only: FORTIFY needs the optimizer, and a debugger wants neither.
include(CheckCXXSourceCompiles)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _sonvik_build_type)
if(_sonvik_build_type STREQUAL "DEBUG")
  return()
endif()

set(_sonvik_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_sonvik_build_type}}")
if(NOT _sonvik_flags MATCHES "-f(no-)?stack-protector")
  add_compile_options(-fstack-protector-strong)
endif()
if(NOT _sonvik_flags MATCHES "_FORTIFY_SOURCE")
  # Some compilers (Ubuntu's) define it themselves: defining it again would warn.
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error set\n#endif\nint main() { return 0; }"
                            SONVIK_COMPILER_LEAVES_FORTIFY_UNSET)
  if(SONVIK_COMPILER_LEAVES_FORTIFY_UNSET)
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
endif()
set(_sonvik_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
if(NOT _sonvik_link MATCHES "relro")
  add_link_options(LINKER:-z,relro)
endif()
if(NOT _sonvik_link MATCHES "-z,now|-z now")
  add_link_options(LINKER:-z,now)
endif()
