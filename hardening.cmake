# SPDX-License-Identifier: MIT
# The hardening Debian's build flags ask for, on our own targets.  Where the
# flags a packager passes (CXXFLAGS, CPPFLAGS, LDFLAGS) already decide a
# point, such as -D_FORTIFY_SOURCE=3 or -fno-stack-protector, their choice
# stands and nothing of ours is added to it.
set(chosen_compile " ${CMAKE_CXX_FLAGS} ")
set(chosen_link " ${CMAKE_EXE_LINKER_FLAGS} ")

if(NOT chosen_compile MATCHES " -[DU] *_FORTIFY_SOURCE")
  # Fortified calls need the optimiser to see the buffer sizes.
  target_compile_options(vortanex_build_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
if(NOT chosen_compile MATCHES " -f(no-)?stack-protector")
  target_compile_options(vortanex_build_flags INTERFACE -fstack-protector-strong)
endif()
if(NOT chosen_compile MATCHES " -f(no-)?stack-clash-protection ")
  target_compile_options(vortanex_build_flags INTERFACE -fstack-clash-protection)
endif()
if(NOT chosen_compile MATCHES "format-security ")
  target_compile_options(vortanex_build_flags INTERFACE -Wformat -Werror=format-security)
endif()
# The compiler's name and version is no part of the program.
target_compile_options(vortanex_build_flags INTERFACE -fno-ident)

if(NOT chosen_link MATCHES "-z[, ]*(no)?relro ")
  target_link_options(vortanex_build_flags INTERFACE -Wl,-z,relro)
endif()
if(NOT chosen_link MATCHES "-z[, ]*(now|lazy) ")
  target_link_options(vortanex_build_flags INTERFACE -Wl,-z,now)
endif()

if(NOT "${chosen_compile}${chosen_link}" MATCHES " -(f|fno-|no-)?(pie|PIE) ")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
